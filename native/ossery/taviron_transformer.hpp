// TavironTransformer: the common base class of the engine's transforms.
#pragma once

#include <pybind11/pybind11.h>

namespace kestro::ossery {

// Creates the class in `module` and binds it there under its name.
void define_taviron_transformer(pybind11::module_ &module);

}  // namespace kestro::ossery
