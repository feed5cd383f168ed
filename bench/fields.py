# Field reads and writes: a particle system whose update loop does little but load and store
# fields of instances with eight fields each.
class Particle:
    def __init__(self, x, y, vx, vy):
        self.x = x
        self.y = y
        self.vx = vx
        self.vy = vy
        self.hits = 0
        self.age = 0
        self.mass = 1
        self.charge = 0


def build(count):
    ps = []
    seed = 7
    i = 0
    while i < count:
        seed = (seed * 1103515245 + 12345) % 2147483648
        x = seed % 1000
        seed = (seed * 1103515245 + 12345) % 2147483648
        y = seed % 1000
        p = Particle(x, y, i % 13 - 6, i % 11 - 5)
        p.mass = i % 4 + 1
        p.charge = i % 3
        ps.append(p)
        i = i + 1
    return ps


def update(ps, steps):
    t = 0
    while t < steps:
        for p in ps:
            p.x = p.x + p.vx
            p.y = p.y + p.vy
            if p.x < 0 or p.x > 999:
                p.vx = 0 - p.vx
                p.x = p.x + p.vx
                p.hits = p.hits + p.mass
            if p.y < 0 or p.y > 999:
                p.vy = 0 - p.vy
                p.y = p.y + p.vy
                p.hits = p.hits + p.mass
            p.age = p.age + 1
            p.charge = (p.charge + p.hits) % 7
        t = t + 1


def checksum(ps):
    total = 0
    for p in ps:
        total = (total * 31 + p.x * 7 + p.y * 3 + p.hits + p.age + p.charge) % 1000000007
    return total


ps = build(500)
update(ps, 3000)
print("fields", checksum(ps))
