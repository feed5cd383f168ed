--dis
dis_input.txt
