# Dictionaries keyed by strings and by integers: insert, look up, update, delete, iterate.
def string_keys(n):
    d = {}
    i = 0
    while i < n:
        k = "key" + str(i % 5000)
        if k in d:
            d[k] = d[k] + i % 7
        else:
            d[k] = 1
        i = i + 1
    total = 0
    for k in d:
        total = total + d[k]
    i = 0
    while i < 5000:
        if i % 3 == 0:
            del d[("key" + str(i))]
        i = i + 1
    hits = 0
    i = 0
    while i < 10000:
        hits = hits + d.get("key" + str(i), 0)
        i = i + 1
    return total + hits + len(d)

def int_keys(n):
    d = {}
    i = 0
    while i < n:
        k = (i * 7919) % 20011
        d[k] = d.get(k, 0) + i % 11
        i = i + 1
    total = 0
    for k in d:
        total = total + k * d[k] % 1000
    vals = list(d.values())
    keys = list(d.keys())
    return total + len(vals) + len(keys)

print("dict", string_keys(1200000), int_keys(1600000))
