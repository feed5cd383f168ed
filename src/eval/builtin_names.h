// The names of the built-in functions in list order, without the functions themselves: the
// compiler and the language server need the names and positions only.
#pragma once

namespace roriv::eval {

// The compiler and the virtual machine refer to built-ins by position in this order.
inline constexpr const char* kBuiltinNames[] = {"print",  "len",  "push", "pop",   "keys",
                                                "values", "has",  "int",  "float", "range",
                                                "del",    "type", "str"};

}  // namespace roriv::eval
