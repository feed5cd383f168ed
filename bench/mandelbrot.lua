-- Escape-time Mandelbrot over a fixed grid: pure float arithmetic in a tight loop.
local function mandelbrot(width, height, max_iter)
  local inside = 0
  local total = 0
  local y = 0
  while y < height do
    local ci = 2.0 * y / height - 1.0
    local x = 0
    while x < width do
      local cr = 2.5 * x / width - 2.0
      local zr = 0.0
      local zi = 0.0
      local i = 0
      while i < max_iter and zr * zr + zi * zi <= 4.0 do
        local t = zr * zr - zi * zi + cr
        zi = 2.0 * zr * zi + ci
        zr = t
        i = i + 1
      end
      total = total + i
      if i == max_iter then
        inside = inside + 1
      end
      x = x + 1
    end
    y = y + 1
  end
  return {inside, total}
end

local r = mandelbrot(400, 300, 100)
print("mandelbrot " .. r[1] .. " " .. r[2])
