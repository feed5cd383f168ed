@ENGINE
three_deep.roriv
