--ast
comments.src
