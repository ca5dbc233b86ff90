This file is not a module: the examples use it to show a refused input.
