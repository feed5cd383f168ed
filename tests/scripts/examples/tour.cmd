@ENGINE
../../../examples/tour.roriv
