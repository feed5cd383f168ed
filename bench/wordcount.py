# A small "real" program: generate text, split it into words, count them, rank the most frequent.
SYLLABLES = ["ka", "lo", "mi", "ne", "ru", "ta", "vo", "shi", "en", "ar", "Ul", "Po"]

def generate(lines, seed):
    out = []
    i = 0
    while i < lines:
        words = []
        j = 0
        while j < 12:
            seed = (seed * 1103515245 + 12345) % 2147483648
            n = seed % 3 + 1
            w = ""
            k = 0
            while k < n:
                seed = (seed * 1103515245 + 12345) % 2147483648
                w = w + SYLLABLES[(seed // 65536) % 12]
                k = k + 1
            words.append(w)
            j = j + 1
        out.append(" ".join(words) + ".")
        i = i + 1
    return "\n".join(out)

def count_words(text):
    counts = {}
    for line in text.split("\n"):
        for word in line.split():
            w = word.replace(".", "").lower()
            counts[w] = counts.get(w, 0) + 1
    return counts

def top(counts, n):
    ranked = []
    for w in counts:
        ranked.append(str(2000000 - counts[w]) + " " + w)
    ranked.sort()
    best = []
    i = 0
    while i < n and i < len(ranked):
        best.append(ranked[i].split(" ")[1])
        i = i + 1
    return best

text = generate(60000, 7)
counts = count_words(text)
total = 0
for w in counts:
    total = total + counts[w] * len(w)
print("wordcount", len(counts), total, len(text))
print("top", " ".join(top(counts, 5)))
