-- Field reads and writes: a particle system whose update loop does little but load and store
-- fields of instances with eight fields each.
local Particle = {}
Particle.__index = Particle

function Particle.new(x, y, vx, vy)
  return setmetatable({x = x, y = y, vx = vx, vy = vy, hits = 0, age = 0, mass = 1, charge = 0},
                      Particle)
end

local function build(count)
  local ps = {}
  local seed = 7
  local i = 0
  while i < count do
    seed = (seed * 1103515245 + 12345) % 2147483648
    local x = seed % 1000
    seed = (seed * 1103515245 + 12345) % 2147483648
    local y = seed % 1000
    local p = Particle.new(x, y, i % 13 - 6, i % 11 - 5)
    p.mass = i % 4 + 1
    p.charge = i % 3
    ps[#ps + 1] = p
    i = i + 1
  end
  return ps
end

local function update(ps, steps)
  local t = 0
  while t < steps do
    for _, p in ipairs(ps) do
      p.x = p.x + p.vx
      p.y = p.y + p.vy
      if p.x < 0 or p.x > 999 then
        p.vx = 0 - p.vx
        p.x = p.x + p.vx
        p.hits = p.hits + p.mass
      end
      if p.y < 0 or p.y > 999 then
        p.vy = 0 - p.vy
        p.y = p.y + p.vy
        p.hits = p.hits + p.mass
      end
      p.age = p.age + 1
      p.charge = (p.charge + p.hits) % 7
    end
    t = t + 1
  end
end

local function checksum(ps)
  local total = 0
  for _, p in ipairs(ps) do
    total = (total * 31 + p.x * 7 + p.y * 3 + p.hits + p.age + p.charge) % 1000000007
  end
  return total
end

local ps = build(500)
update(ps, 3000)
print("fields " .. checksum(ps))
