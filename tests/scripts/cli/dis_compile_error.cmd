--dis
dis_undefined.txt
