# The sieve of Eratosthenes over 2,000,000 flags: a large list of booleans, index reads and
# writes, loops over ranges with a step.
n = 2000000
flags = []
for i in range(n + 1):
    flags.append(True)
flags[0] = False
flags[1] = False
p = 2
while p * p <= n:
    if flags[p]:
        for m in range(p * p, n + 1, p):
            flags[m] = False
    p = p + 1
count = 0
sum = 0
for i in range(n + 1):
    if flags[i]:
        count = count + 1
        sum = (sum + i) % 1000000007
print("sieve", count, sum)
