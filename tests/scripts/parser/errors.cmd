--ast
errors.src
