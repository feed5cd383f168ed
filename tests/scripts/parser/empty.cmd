--ast
empty.src
