// Command-line dispatch.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace roriv::repl {

inline constexpr std::string_view kVersion = "0.2.0";

// Dispatches on the arguments (without the program name) and returns the exit status.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err);

// The "--tokens" printer.
void PrintTokens(std::ostream& out, std::string_view source);

}  // namespace roriv::repl
