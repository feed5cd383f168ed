#include <cmath>
#include <cstdint>

#include "platform/numeric.h"

namespace roriv::platform {

double Pow(double x, double y) {
  // Threads that Windows starts (the evaluation runs on one) compute x87 operations with a
  // 53-bit mantissa, which would make the extended-precision pow no better than the double one:
  // the full 64 bits are asked for while it runs.
  uint16_t saved;
  __asm__ volatile("fnstcw %0" : "=m"(saved) : : "memory");
  uint16_t extended = static_cast<uint16_t>(saved | 0x0300);
  __asm__ volatile("fldcw %0" : : "m"(extended) : "memory");
  long double r = std::pow(static_cast<long double>(x), static_cast<long double>(y));
  __asm__ volatile("fldcw %0" : : "m"(saved) : "memory");
  return static_cast<double>(r);
}

}  // namespace roriv::platform
