// Class DatasetS: quendry's own class object of the dataset holder that
// module varnel defines too.
#include "common/dataset_holder.hpp"
#include "quendry/quendry.hpp"

namespace kestro::quendry {

void define_DatasetS(py::module_ &m) { define_dataset_holder(m, kThisModule); }

}  // namespace kestro::quendry
