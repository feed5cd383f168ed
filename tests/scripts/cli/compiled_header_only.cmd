header_only.bin
