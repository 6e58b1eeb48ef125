// TransformBase.GetTransformObj: the transform catalogue. Turns one of 41
// transform names into a new, configured TA1, TA2, TB1, TAM or TGen object.
//
// The catalogue is a fixed table, tried in order by the interpreter's
// equality (`trName == "sqrt"`, then `== "log"`, ...). A row names the class,
// the first argument (a numpy element function, a zorvel column function, an
// estimator class, a tolvane class or a new estimator instance) and, per
// argument position, a datatype name and the prandel predicates. Every name a
// row uses (the transform classes, np, zorvel, prandel, the scikit-learn
// classes) is read from varnel's namespace when the row is built, so rebinding
// a module-level name takes effect at the next call. Every list handed to a
// constructor is new, so no two positions and no two transforms share one.
//
// The nine tolvane classes are imported on every call, before any name is
// compared: loading varnel never loads tolvane (tolvane imports varnel), and
// a missing tolvane class fails every call with ImportError.
#include "module_paths.hpp"
#include "varnel/varnel.hpp"

#include <stdexcept>
#include <string>

namespace kestro::varnel {
namespace {

constexpr const char *kTolvane = module_path::tolvane;

// The tolvane classes the catalogue uses, in import order.
constexpr const char *kTolvaneClasses[] = {
    "Frequency", "GroupByMean", "GroupByStd",    "GroupByMedian",         "GroupByMax",
    "GroupByMin", "NXOR",       "ClusterDBSCAN", "IsolationForestAnomaly"};

// --- the table -------------------------------------------------------------

enum class Form { TA1, TA2, TB1, TAM, TGen };

enum class Source {
    Numpy,      // a function of numpy, looked up on varnel's `np`
    Zorvel,     // a function of module zorvel
    Class,      // a class bound in varnel's namespace (scikit-learn), passed uncalled
    Tolvane,    // a class of module tolvane, passed uncalled
    Estimator,  // a new instance of a class bound in varnel's namespace
};

// One argument position: its datatype name and its predicates (at most two;
// a null entry ends the list).
struct Position {
    const char *datatype;
    const char *predicates[2];
};

struct Row {
    const char *name;
    Form form;
    Source source;
    const char *fun;        // the function or class name
    int positions;          // argument positions (TGen's arg_count)
    Position position[4];
};

constexpr Position kNumericNotCat{"numeric", {"is_not_categorical", nullptr}};
constexpr Position kFloatNotCat{"float", {"is_not_categorical", nullptr}};
constexpr Position kIntLt80{"int", {"is_lt80pc_unique_int", nullptr}};
constexpr Position kEpoch{"int64", {"is_epoch", nullptr}};
constexpr Position kLatitude{"float", {"is_latitude", nullptr}};
constexpr Position kLongitude{"float", {"is_longitude", nullptr}};

constexpr Row kCatalogue[] = {
    {"sqrt", Form::TA1, Source::Numpy, "sqrt", 1,
     {{"numeric", {"is_non_negative", "is_not_categorical"}}}},
    {"log", Form::TA1, Source::Numpy, "log", 1,
     {{"numeric", {"is_positive", "is_not_categorical"}}}},
    {"exp", Form::TA1, Source::Numpy, "exp", 1, {kNumericNotCat}},
    {"round", Form::TA1, Source::Numpy, "rint", 1, {kNumericNotCat}},
    {"square", Form::TA1, Source::Numpy, "square", 1, {kNumericNotCat}},
    {"cube", Form::TA1, Source::Zorvel, "cube", 1, {kNumericNotCat}},
    {"cbrt", Form::TA1, Source::Numpy, "cbrt", 1, {kNumericNotCat}},
    {"tanh", Form::TA1, Source::Numpy, "tanh", 1, {kFloatNotCat}},
    {"sin", Form::TA1, Source::Numpy, "sin", 1, {kFloatNotCat}},
    {"cos", Form::TA1, Source::Numpy, "cos", 1, {kFloatNotCat}},
    {"tan", Form::TA1, Source::Numpy, "tan", 1, {kFloatNotCat}},
    {"abs", Form::TA1, Source::Numpy, "absolute", 1, {kNumericNotCat}},
    {"sigmoid", Form::TA1, Source::Zorvel, "sigmoid", 1, {kNumericNotCat}},
    {"freq", Form::TB1, Source::Tolvane, "Frequency", 1, {kIntLt80}},
    {"product", Form::TA2, Source::Numpy, "multiply", 2, {kNumericNotCat, kNumericNotCat}},
    {"sum", Form::TA2, Source::Numpy, "add", 2, {kNumericNotCat, kNumericNotCat}},
    {"diff", Form::TA2, Source::Numpy, "subtract", 2, {kNumericNotCat, kNumericNotCat}},
    {"min", Form::TA2, Source::Numpy, "fmin", 2, {kNumericNotCat, kNumericNotCat}},
    {"max", Form::TA2, Source::Numpy, "fmax", 2, {kNumericNotCat, kNumericNotCat}},
    {"divide", Form::TA2, Source::Numpy, "true_divide", 2, {kNumericNotCat, kNumericNotCat}},
    {"onehot", Form::TB1, Source::Class, "OneHotEncoder", 1,
     {{"int", {"is_categorical", "is_positive"}}}},
    {"stdscaler", Form::TB1, Source::Class, "StandardScaler", 1, {kNumericNotCat}},
    {"minmaxscaler", Form::TB1, Source::Class, "MinMaxScaler", 1, {kNumericNotCat}},
    {"dtextr", Form::TA1, Source::Zorvel, "date_extract", 1, {kEpoch}},
    {"pair", Form::TGen, Source::Zorvel, "hash_pair", 2, {kIntLt80, kIntLt80}},
    {"pca", Form::TAM, Source::Estimator, "PCA", 0, {}},
    {"ica", Form::TAM, Source::Estimator, "FastICA", 0, {}},
    {"nystroem", Form::TAM, Source::Estimator, "Nystroem", 0, {}},
    {"featureagglomeration", Form::TAM, Source::Estimator, "FeatureAgglomeration", 0, {}},
    {"groupbymean", Form::TGen, Source::Tolvane, "GroupByMean", 2, {kIntLt80, kNumericNotCat}},
    {"groupbystd", Form::TGen, Source::Tolvane, "GroupByStd", 2, {kIntLt80, kNumericNotCat}},
    {"groupbymin", Form::TGen, Source::Tolvane, "GroupByMin", 2, {kIntLt80, kNumericNotCat}},
    {"groupbymax", Form::TGen, Source::Tolvane, "GroupByMax", 2, {kIntLt80, kNumericNotCat}},
    {"groupbymedian", Form::TGen, Source::Tolvane, "GroupByMedian", 2,
     {kIntLt80, kNumericNotCat}},
    {"nxor", Form::TGen, Source::Tolvane, "NXOR", 2, {kNumericNotCat, kNumericNotCat}},
    {"binning", Form::TGen, Source::Estimator, "KBinsDiscretizer", 1, {kNumericNotCat}},
    {"clusterdbscan", Form::TAM, Source::Tolvane, "ClusterDBSCAN", 0, {}},
    {"isoforestanomaly", Form::TAM, Source::Tolvane, "IsolationForestAnomaly", 0, {}},
    {"speed", Form::TGen, Source::Zorvel, "speed", 3,
     {{"numeric", {"is_distance", nullptr}}, kEpoch, kEpoch}},
    {"distance", Form::TGen, Source::Zorvel, "distance", 4,
     {kLatitude, kLongitude, kLatitude, kLongitude}},
    {"m_distance", Form::TGen, Source::Zorvel, "m_distance", 4,
     {kLatitude, kLongitude, kLatitude, kLongitude}},
};

static_assert(sizeof(kCatalogue) / sizeof(kCatalogue[0]) == 41, "the catalogue has 41 names");

// --- building a row -----------------------------------------------------------

// `from <tolvane> import Frequency, ...`: the classes by name, ImportError
// for a name the module lacks.
py::dict import_tolvane_classes() {
    py::dict classes;
    for (const char *name : kTolvaneClasses) {
        classes[name] = import_from(kTolvane, name);
    }
    return classes;
}

// The estimator instances of the table, with the keywords the catalogue sets;
// everything else keeps scikit-learn's defaults and no seed is set.
py::object new_estimator(const char *class_name) {
    py::object cls = ns(class_name);
    const std::string name = class_name;
    if (name == "Nystroem") {
        return cls(py::arg("n_components") = 10);
    }
    if (name == "KBinsDiscretizer") {
        // subsample None: the bin edges come from every row, as they did
        // before scikit-learn began fitting uniform bins on a random sample.
        return cls(py::arg("n_bins") = 10, py::arg("encode") = "ordinal",
                   py::arg("strategy") = "uniform", py::arg("subsample") = py::none());
    }
    if (name == "FastICA") {
        // Whitening that leaves the sources' variance free: what an unset
        // `whiten` meant before scikit-learn made unit variance the default.
        return cls(py::arg("whiten") = "arbitrary-variance");
    }
    return cls();
}

py::object first_argument(const Row &row, const py::dict &tolvane_classes) {
    switch (row.source) {
        case Source::Numpy:
            return ns("np").attr(row.fun);
        case Source::Zorvel:
            return ns("zorvel").attr(row.fun);
        case Source::Class:
            return ns(row.fun);
        case Source::Tolvane:
            return tolvane_classes[row.fun];
        case Source::Estimator:
            return new_estimator(row.fun);
    }
    throw std::logic_error("unknown catalogue source");
}

py::list datatypes_of(const Position &position) {
    py::list datatypes;
    datatypes.append(py::str(position.datatype));
    return datatypes;
}

py::list predicates_of(const Position &position) {
    py::object prandel = ns("prandel");
    py::list predicates;
    for (const char *predicate : position.predicates) {
        if (predicate) {
            predicates.append(prandel.attr(predicate));
        }
    }
    return predicates;
}

py::object build(const Row &row, const py::dict &tolvane_classes, const py::object &tgraph,
                 const py::object &apply_all) {
    static constexpr const char *kClassNames[] = {"TA1", "TA2", "TB1", "TAM", "TGen"};
    py::object cls = ns(kClassNames[static_cast<int>(row.form)]);
    py::object fun = first_argument(row, tolvane_classes);
    py::str name(row.name);
    py::list args;
    args.append(fun);
    args.append(name);
    switch (row.form) {
        case Form::TA1:
        case Form::TB1:
            args.append(datatypes_of(row.position[0]));
            args.append(predicates_of(row.position[0]));
            break;
        case Form::TA2:
            for (int i = 0; i < 2; ++i) {
                args.append(datatypes_of(row.position[i]));
                args.append(predicates_of(row.position[i]));
            }
            break;
        case Form::TGen: {
            py::list datatypes_list;
            py::list predicates_list;
            for (int i = 0; i < row.positions; ++i) {
                datatypes_list.append(datatypes_of(row.position[i]));
                predicates_list.append(predicates_of(row.position[i]));
            }
            args.append(py::int_(row.positions));
            args.append(datatypes_list);
            args.append(predicates_list);
            break;
        }
        case Form::TAM:
            break;
    }
    py::dict kwargs;
    kwargs["tgraph"] = tgraph;
    kwargs["apply_all"] = apply_all;
    return cls(*py::tuple(args), **kwargs);
}

py::object get_transform_obj(const py::object &trName, const py::object &tgraph,
                             const py::object &apply_all) {
    py::dict tolvane_classes = import_tolvane_classes();
    for (const Row &row : kCatalogue) {
        if (trName.equal(py::str(row.name))) {
            return build(row, tolvane_classes, tgraph, apply_all);
        }
    }
    return py::none();
}

}  // namespace

void add_get_transform_obj(ClassBuilder &transform_base) {
    transform_base.staticmethod("GetTransformObj", &get_transform_obj, py::arg("trName"),
                                py::arg("tgraph") = py::none(), py::arg("apply_all") = true);
}

}  // namespace kestro::varnel
