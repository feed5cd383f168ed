# Struct instances: construction, field reads and writes, method calls.
class Vec:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def add(self, o):
        return Vec(self.x + o.x, self.y + o.y)

    def dot(self, o):
        return self.x * o.x + self.y * o.y


class Body:
    def __init__(self, pos, vel):
        self.pos = pos
        self.vel = vel
        self.bounces = 0

    def step(self):
        self.pos = self.pos.add(self.vel)
        if self.pos.x > 1000 or self.pos.x < -1000:
            self.vel = Vec(0 - self.vel.x, self.vel.y)
            self.bounces = self.bounces + 1
        if self.pos.y > 1000 or self.pos.y < -1000:
            self.vel = Vec(self.vel.x, 0 - self.vel.y)
            self.bounces = self.bounces + 1

    def energy(self):
        return self.vel.dot(self.vel)


def simulate(count, steps):
    bodies = []
    i = 0
    while i < count:
        bodies.append(Body(Vec(i * 3 - 150, 150 - i * 5), Vec(i % 7 + 1, i % 5 - 2)))
        i = i + 1
    s = 0
    while s < steps:
        for b in bodies:
            b.step()
        s = s + 1
    total = 0
    bounces = 0
    for b in bodies:
        total = total + b.energy() + b.pos.dot(Vec(1, 2))
        bounces = bounces + b.bounces
    return [total, bounces]

r = simulate(200, 12000)
print("structs", r[0], r[1])
