// Floating-point functions whose results differ between the systems' C libraries.
#pragma once

namespace roriv::platform {

// x raised to the power y, with the C rules for the special cases (pow(x, 0) is 1, pow(-8, 0.5)
// is NaN, a zero to a negative power is an infinity). Linux's library rounds to the nearest
// double; Windows' double pow is off by several units in the last place for everyday powers
// (10 to the -2 gives 0.010000000000000002), so there it is computed in extended precision and
// rounded once.
double Pow(double x, double y);

}  // namespace roriv::platform
