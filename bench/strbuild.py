# Building text: numbers turned into strings, a string grown by concatenation in a loop, join,
# replace and split of the result.
def record(i):
    s = "id=" + str(i)
    j = 0
    while j < 8:
        s = s + "," + str((i * 31 + j * 17) % 10007)
        j = j + 1
    return s


total = 0
rep = 0
while rep < 5:
    rows = []
    i = 0
    while i < 20000:
        rows.append(record(i))
        i = i + 1
    text = "\n".join(rows)
    swapped = text.replace(",", ";")
    count = 0
    for line in swapped.split("\n"):
        count = count + len(line.split(";"))
    total = total + len(text) + len(swapped) + count
    rep = rep + 1
print("strbuild", total)
