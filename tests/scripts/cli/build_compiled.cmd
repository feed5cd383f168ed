build
print_one.bin
