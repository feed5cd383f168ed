# Exceptions: throwing and catching in a loop, through calls, with finally blocks.
class Thrown(Exception):
    def __init__(self, value):
        self.value = value

def check(i):
    if i % 7 == 0:
        raise Thrown({"code": i % 100})
    if i % 11 == 0:
        raise Thrown(i % 50)
    return i % 10

def deep(i, depth):
    if depth == 0:
        return check(i)
    return deep(i, depth - 1) + 1

def run(n):
    total = 0
    caught = 0
    finals = 0
    i = 0
    while i < n:
        try:
            total = total + deep(i, 3)
        except Thrown as e:
            caught = caught + 1
            v = e.value
            if isinstance(v, dict):
                total = total + v["code"]
            else:
                total = total + v
        finally:
            finals = finals + 1
        try:
            total = total + 100 // (i % 5)
        except ZeroDivisionError:
            caught = caught + 1
        i = i + 1
    return [total, caught, finals]

r = run(1000000)
print("exceptions", r[0], r[1], r[2])
