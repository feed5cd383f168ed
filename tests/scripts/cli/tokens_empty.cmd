--tokens
empty_input.txt
