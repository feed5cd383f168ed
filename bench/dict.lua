-- Dictionaries keyed by strings and by integers: insert, look up, update, delete, iterate.
local function string_keys(n)
  local d = {}
  local i = 0
  while i < n do
    local k = "key" .. tostring(i % 5000)
    if d[k] ~= nil then
      d[k] = d[k] + i % 7
    else
      d[k] = 1
    end
    i = i + 1
  end
  local total = 0
  for k in pairs(d) do
    total = total + d[k]
  end
  i = 0
  while i < 5000 do
    if i % 3 == 0 then
      d["key" .. tostring(i)] = nil
    end
    i = i + 1
  end
  local hits = 0
  i = 0
  while i < 10000 do
    hits = hits + (d["key" .. tostring(i)] or 0)
    i = i + 1
  end
  local size = 0
  for _ in pairs(d) do
    size = size + 1
  end
  return total + hits + size
end

local function int_keys(n)
  local d = {}
  local i = 0
  while i < n do
    local k = (i * 7919) % 20011
    d[k] = (d[k] or 0) + i % 11
    i = i + 1
  end
  local total = 0
  for k in pairs(d) do
    total = total + k * d[k] % 1000
  end
  local vals = {}
  local keys = {}
  for k, v in pairs(d) do
    keys[#keys + 1] = k
    vals[#vals + 1] = v
  end
  return total + #vals + #keys
end

local a = string_keys(1200000)
local b = int_keys(1600000)
print("dict " .. a .. " " .. b)
