# Method calls: small methods on three struct types called through one call site, methods
# calling methods on self, and a generator object whose state lives in a field.
class Rng:
    def __init__(self, seed):
        self.s = seed

    def next(self):
        self.s = (self.s * 1103515245 + 12345) % 2147483648
        return self.s

    def below(self, n):
        return self.next() // 65536 % n


class Square:
    def __init__(self, side):
        self.side = side

    def area(self):
        return self.side * self.side

    def perimeter(self):
        return 4 * self.side

    def grow(self, k):
        self.side = self.side + k


class Rect:
    def __init__(self, w, h):
        self.w = w
        self.h = h

    def area(self):
        return self.w * self.h

    def perimeter(self):
        return 2 * (self.w + self.h)

    def grow(self, k):
        self.w = self.w + k
        self.h = self.h + k


class Tri:
    def __init__(self, a, b, c):
        self.a = a
        self.b = b
        self.c = c

    def area(self):
        return self.a * self.b // 2

    def perimeter(self):
        return self.a + self.b + self.c

    def grow(self, k):
        self.a = self.a + k


def make_shapes(rng, count):
    shapes = []
    i = 0
    while i < count:
        kind = rng.below(3)
        if kind == 0:
            shapes.append(Square(rng.below(50) + 1))
        elif kind == 1:
            shapes.append(Rect(rng.below(50) + 1, rng.below(50) + 1))
        else:
            shapes.append(Tri(rng.below(50) + 1, rng.below(50) + 1, rng.below(50) + 1))
        i = i + 1
    return shapes


def run(rounds):
    rng = Rng(42)
    shapes = make_shapes(rng, 300)
    total = 0
    grown = 0
    r = 0
    while r < rounds:
        for s in shapes:
            total = (total + s.area() + s.perimeter()) % 1000000007
            if rng.below(64) == 0:
                s.grow(1)
                grown = grown + 1
        r = r + 1
    return [total, grown]


result = run(4000)
print("methods", result[0], result[1])
