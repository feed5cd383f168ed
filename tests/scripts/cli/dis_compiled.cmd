--dis
print_one.bin
