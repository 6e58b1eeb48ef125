// compress_string: a text without its whitespace, or the integer value of
// the MD5 digest of its UTF-8 form.
#include "common/py/pyclass.hpp"
#include "common/text/text_compare.hpp"
#include "common/text/text_kernels.hpp"
#include "quendry/quendry.hpp"

#include <string>

namespace kestro::quendry {
namespace {

py::object md5_integer(const py::object &s) {
    if (!PyUnicode_CheckExact(s.ptr())) {
        py::object digest = ns("hashlib").attr("md5")(s.attr("encode")()).attr("hexdigest")();
        return builtin("int")(digest, 16);
    }
    std::string buffer;
    return checked(md5_int(s.ptr(), buffer));
}

py::object compress_string(const py::object &s, const py::object &compress_type) {
    if (equals_text(compress_type, "string")) {
        return py::str("").attr("join")(s.attr("split")());
    }
    return md5_integer(s);
}

}  // namespace

void define_compress_string(py::module_ &m) {
    def_function(m, "compress_string", &compress_string, py::arg("s"),
                 py::arg("compress_type") = "string");
}

}  // namespace kestro::quendry
