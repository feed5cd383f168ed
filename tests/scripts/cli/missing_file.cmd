missing.roriv
