# String building, splitting, joining and the common string methods.
def build(n):
    parts = []
    i = 0
    while i < n:
        parts.append("item" + str(i) + "-" + str(i * 7 % 100))
        i = i + 1
    return ",".join(parts)

def scan(text):
    total = 0
    pieces = text.split(",")
    total = total + len(pieces)
    for p in pieces:
        u = p.upper()
        if u.startswith("ITEM1"):
            total = total + 1
        if p.endswith("7"):
            total = total + 2
        total = total + u.find("-")
        r = p.replace("item", "x")
        total = total + len(r)
        if "99" in p:
            total = total + 3
    return total

def vowels(text):
    count = 0
    for ch in text:
        if ch == "e" or ch == "i":
            count = count + 1
    return count

def lines(n):
    out = []
    i = 0
    while i < n:
        line = ""
        j = 0
        while j < 10:
            line = line + " w" + str((i + j) % 17)
            j = j + 1
        out.append(line.strip())
        i = i + 1
    words = " ".join(out).split()
    return len(words) + len(" ".join(out))

total = 0
rep = 0
while rep < 16:
    text = build(20000)
    total = total + scan(text) + len(text)
    total = total + vowels(text)
    total = total + lines(3000)
    rep = rep + 1
print("strings", total)
