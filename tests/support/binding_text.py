"""Texts that only the binding layer writes: pybind11's overload listings,
its failed casts ("Unable to cast Python instance of type ... to C++ type
'?' (#define PYBIND11_DETAILED_ERROR_MESSAGES ...)") and C++ type names. An
exception message of the package never holds one of them."""
import re

LEAKS = re.compile(r"pybind11|std::|Invoked with|incompatible function arguments|"
                   r"Unable to cast|C\+\+ type", re.IGNORECASE)
