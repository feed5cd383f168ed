-- String building, splitting, joining and the common string methods.
local function split(s, sep)
  local out = {}
  local start = 1
  while true do
    local a, b = string.find(s, sep, start, true)
    if not a then
      out[#out + 1] = string.sub(s, start)
      return out
    end
    out[#out + 1] = string.sub(s, start, a - 1)
    start = b + 1
  end
end

local function build(n)
  local parts = {}
  local i = 0
  while i < n do
    parts[#parts + 1] = "item" .. tostring(i) .. "-" .. tostring(i * 7 % 100)
    i = i + 1
  end
  return table.concat(parts, ",")
end

local function scan(text)
  local total = 0
  local pieces = split(text, ",")
  total = total + #pieces
  for _, p in ipairs(pieces) do
    local u = string.upper(p)
    if string.sub(u, 1, 5) == "ITEM1" then
      total = total + 1
    end
    if string.sub(p, -1) == "7" then
      total = total + 2
    end
    local at = string.find(u, "-", 1, true)
    total = total + (at and at - 1 or -1)
    local r = string.gsub(p, "item", "x")
    total = total + #r
    if string.find(p, "99", 1, true) then
      total = total + 3
    end
  end
  return total
end

local function vowels(text)
  local count = 0
  for i = 1, #text do
    local ch = string.sub(text, i, i)
    if ch == "e" or ch == "i" then
      count = count + 1
    end
  end
  return count
end

local function lines(n)
  local out = {}
  local i = 0
  while i < n do
    local line = ""
    local j = 0
    while j < 10 do
      line = line .. " w" .. tostring((i + j) % 17)
      j = j + 1
    end
    out[#out + 1] = string.match(line, "^%s*(.-)%s*$")
    i = i + 1
  end
  local words = {}
  for w in string.gmatch(table.concat(out, " "), "%S+") do
    words[#words + 1] = w
  end
  return #words + #table.concat(out, " ")
end

local total = 0
local rep = 0
while rep < 16 do
  local text = build(20000)
  total = total + scan(text) + #text
  total = total + vowels(text)
  total = total + lines(3000)
  rep = rep + 1
end
print("strings " .. total)
