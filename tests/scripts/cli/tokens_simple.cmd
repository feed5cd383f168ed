--tokens
tokens_input.txt
