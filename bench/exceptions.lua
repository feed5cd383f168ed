-- Exceptions: throwing and catching in a loop, through calls; a finally block becomes code after pcall.
local function check(i)
  if i % 7 == 0 then
    error({code = i % 100})
  end
  if i % 11 == 0 then
    error(i % 50)
  end
  return i % 10
end

local function deep(i, depth)
  if depth == 0 then
    return check(i)
  end
  return deep(i, depth - 1) + 1
end

local function run(n)
  local total = 0
  local caught = 0
  local finals = 0
  local i = 0
  while i < n do
    local ok, v = pcall(deep, i, 3)
    if ok then
      total = total + v
    else
      caught = caught + 1
      if type(v) == "table" then
        total = total + v.code
      else
        total = total + v
      end
    end
    finals = finals + 1
    local ok2, q = pcall(function() return 100 // (i % 5) end)
    if ok2 then
      total = total + q
    else
      caught = caught + 1
    end
    i = i + 1
  end
  return {total, caught, finals}
end

local r = run(1000000)
print("exceptions " .. r[1] .. " " .. r[2] .. " " .. r[3])
