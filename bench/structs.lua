-- Struct instances: construction, field reads and writes, method calls.
local Vec = {}
Vec.__index = Vec

function Vec.new(x, y)
  return setmetatable({x = x, y = y}, Vec)
end

function Vec:add(o)
  return Vec.new(self.x + o.x, self.y + o.y)
end

function Vec:dot(o)
  return self.x * o.x + self.y * o.y
end

local Body = {}
Body.__index = Body

function Body.new(pos, vel)
  return setmetatable({pos = pos, vel = vel, bounces = 0}, Body)
end

function Body:step()
  self.pos = self.pos:add(self.vel)
  if self.pos.x > 1000 or self.pos.x < -1000 then
    self.vel = Vec.new(0 - self.vel.x, self.vel.y)
    self.bounces = self.bounces + 1
  end
  if self.pos.y > 1000 or self.pos.y < -1000 then
    self.vel = Vec.new(self.vel.x, 0 - self.vel.y)
    self.bounces = self.bounces + 1
  end
end

function Body:energy()
  return self.vel:dot(self.vel)
end

local function simulate(count, steps)
  local bodies = {}
  local i = 0
  while i < count do
    bodies[#bodies + 1] = Body.new(Vec.new(i * 3 - 150, 150 - i * 5), Vec.new(i % 7 + 1, i % 5 - 2))
    i = i + 1
  end
  local s = 0
  while s < steps do
    for _, b in ipairs(bodies) do
      b:step()
    end
    s = s + 1
  end
  local total = 0
  local bounces = 0
  for _, b in ipairs(bodies) do
    total = total + b:energy() + b.pos:dot(Vec.new(1, 2))
    bounces = bounces + b.bounces
  end
  return {total, bounces}
end

local r = simulate(200, 12000)
print("structs " .. r[1] .. " " .. r[2])
