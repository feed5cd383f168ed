build
a
b
c
