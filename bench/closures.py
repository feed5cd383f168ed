# Closures: functions made inside functions, captured variables, functions as values.
def make_adder(n):
    def add(x):
        return x + n
    return add

def make_counter():
    count = 0
    def inc(by):
        nonlocal count
        count = count + by
        return count
    return inc

def compose(f, g):
    def both(x):
        return g(f(x))
    return both

def fold(xs, f, acc):
    for x in xs:
        acc = f(acc, x)
    return acc

def run(rounds):
    total = 0
    counter = make_counter()
    r = 0
    while r < rounds:
        add3 = make_adder(3)
        times2 = compose(add3, make_adder(r % 10))
        xs = [1, 2, 3, 4, 5, 6, 7, 8]
        def step(acc, x):
            return (acc + times2(x)) % 1000003
        total = (total + fold(xs, step, r)) % 1000003
        counter(r % 3)
        r = r + 1
    return total + counter(0)

print("closures", run(300000))
