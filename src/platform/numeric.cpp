/*
 * Computes Pow by passing both arguments straight to the C library's pow.
 */
#include "platform/numeric.h"

#include <cmath>

namespace roriv::platform {

double Pow(double x, double y) { return std::pow(x, y); }

}  // namespace roriv::platform
