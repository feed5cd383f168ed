--ast
tour.src
