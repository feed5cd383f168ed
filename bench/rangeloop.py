# A counting loop over range(30000000) with a little integer work: the loop itself, and the
# memory it takes (the numbers are never all needed at once).
acc = 0
for i in range(30000000):
    acc = acc + i % 7
print("rangeloop", acc)
