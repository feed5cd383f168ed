--tokens
compiled_input.bin
