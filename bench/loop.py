# A tight integer loop at top level: variable access and integer arithmetic.
n = 3000000
i = 0
acc = 0
while i < n:
    acc = (acc + i * 7 + i % 13) % 1000003
    i = i + 1
print("loop", acc)
