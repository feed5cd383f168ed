# List building, indexing, the built-in sort and a hand-written merge sort.
def random_list(n, seed):
    xs = []
    i = 0
    while i < n:
        seed = (seed * 1103515245 + 12345) % 2147483648
        xs.append(seed % 100000)
        i = i + 1
    return xs

def merge_sort(xs):
    n = len(xs)
    if n <= 1:
        return xs
    mid = n // 2
    left = []
    right = []
    i = 0
    while i < mid:
        left.append(xs[i])
        i = i + 1
    while i < n:
        right.append(xs[i])
        i = i + 1
    left = merge_sort(left)
    right = merge_sort(right)
    out = []
    a = 0
    b = 0
    while a < len(left) and b < len(right):
        if right[b] < left[a]:
            out.append(right[b])
            b = b + 1
        else:
            out.append(left[a])
            a = a + 1
    while a < len(left):
        out.append(left[a])
        a = a + 1
    while b < len(right):
        out.append(right[b])
        b = b + 1
    return out

def checksum(xs):
    s = 0
    i = 0
    while i < len(xs):
        s = (s * 31 + xs[i]) % 1000000007
        i = i + 1
    return s

def binary_search(xs, x):
    lo = 0
    hi = len(xs)
    while lo < hi:
        mid = (lo + hi) // 2
        if xs[mid] < x:
            lo = mid + 1
        else:
            hi = mid
    return lo

xs = random_list(100000, 42)
ys = merge_sort(xs)
xs.sort()
same = 1
i = 0
while i < len(xs):
    if xs[i] != ys[i]:
        same = 0
    i = i + 1
found = 0
k = 0
while k < 80000:
    found = found + binary_search(xs, k * 2)
    k = k + 1
ys.reverse()
print("sort", same, checksum(xs), checksum(ys), found, ys.pop(), len(ys))
