# Escape-time Mandelbrot over a fixed grid: pure float arithmetic in a tight loop.
def mandelbrot(width, height, max_iter):
    inside = 0
    total = 0
    y = 0
    while y < height:
        ci = 2.0 * y / height - 1.0
        x = 0
        while x < width:
            cr = 2.5 * x / width - 2.0
            zr = 0.0
            zi = 0.0
            i = 0
            while i < max_iter and zr * zr + zi * zi <= 4.0:
                t = zr * zr - zi * zi + cr
                zi = 2.0 * zr * zi + ci
                zr = t
                i = i + 1
            total = total + i
            if i == max_iter:
                inside = inside + 1
            x = x + 1
        y = y + 1
    return [inside, total]

r = mandelbrot(400, 300, 100)
print("mandelbrot", r[0], r[1])
