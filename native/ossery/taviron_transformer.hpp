// TavironTransformer: the common base class of the engine's transforms.
#pragma once

#include <pybind11/pybind11.h>

namespace kestro::ossery {

// The module's import path, for other modules that look the class up.
inline constexpr const char *kModule = "kestro_libs.taviron.transforms.ossery";

// Creates the class in `module` and binds it there under its name.
void define_taviron_transformer(pybind11::module_ &module);

}  // namespace kestro::ossery
