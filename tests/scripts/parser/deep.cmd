--ast
deep.src
