// One entry of an instruction sequence's line table: the instructions from byte offset `pos`
// up to the next entry's come from source line `line` (1-based).
#pragma once

#include <cstdint>

namespace roriv::object {

struct LineEntry {
  int64_t pos;
  int64_t line;

  friend bool operator==(const LineEntry&, const LineEntry&) = default;
};

}  // namespace roriv::object
