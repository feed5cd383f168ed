-- Method calls: small methods on three struct types called through one call site, methods
-- calling methods on self, and a generator object whose state lives in a field.
local Rng = {}
Rng.__index = Rng

function Rng.new(seed)
  return setmetatable({s = seed}, Rng)
end

function Rng:next()
  self.s = (self.s * 1103515245 + 12345) % 2147483648
  return self.s
end

function Rng:below(n)
  return self:next() // 65536 % n
end

local Square = {}
Square.__index = Square

function Square.new(side)
  return setmetatable({side = side}, Square)
end

function Square:area()
  return self.side * self.side
end

function Square:perimeter()
  return 4 * self.side
end

function Square:grow(k)
  self.side = self.side + k
end

local Rect = {}
Rect.__index = Rect

function Rect.new(w, h)
  return setmetatable({w = w, h = h}, Rect)
end

function Rect:area()
  return self.w * self.h
end

function Rect:perimeter()
  return 2 * (self.w + self.h)
end

function Rect:grow(k)
  self.w = self.w + k
  self.h = self.h + k
end

local Tri = {}
Tri.__index = Tri

function Tri.new(a, b, c)
  return setmetatable({a = a, b = b, c = c}, Tri)
end

function Tri:area()
  return self.a * self.b // 2
end

function Tri:perimeter()
  return self.a + self.b + self.c
end

function Tri:grow(k)
  self.a = self.a + k
end

local function make_shapes(rng, count)
  local shapes = {}
  local i = 0
  while i < count do
    local kind = rng:below(3)
    if kind == 0 then
      shapes[#shapes + 1] = Square.new(rng:below(50) + 1)
    elseif kind == 1 then
      shapes[#shapes + 1] = Rect.new(rng:below(50) + 1, rng:below(50) + 1)
    else
      shapes[#shapes + 1] = Tri.new(rng:below(50) + 1, rng:below(50) + 1, rng:below(50) + 1)
    end
    i = i + 1
  end
  return shapes
end

local function run(rounds)
  local rng = Rng.new(42)
  local shapes = make_shapes(rng, 300)
  local total = 0
  local grown = 0
  local r = 0
  while r < rounds do
    for _, s in ipairs(shapes) do
      total = (total + s:area() + s:perimeter()) % 1000000007
      if rng:below(64) == 0 then
        s:grow(1)
        grown = grown + 1
      end
    end
    r = r + 1
  end
  return {total, grown}
end

local result = run(4000)
print("methods " .. result[1] .. " " .. result[2])
