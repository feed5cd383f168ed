-- Building text: numbers turned into strings, a string grown by concatenation in a loop, join,
-- replace and split of the result.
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

local function record(i)
  local s = "id=" .. tostring(i)
  local j = 0
  while j < 8 do
    s = s .. "," .. tostring((i * 31 + j * 17) % 10007)
    j = j + 1
  end
  return s
end

local total = 0
local rep = 0
while rep < 5 do
  local rows = {}
  local i = 0
  while i < 20000 do
    rows[#rows + 1] = record(i)
    i = i + 1
  end
  local text = table.concat(rows, "\n")
  local swapped = string.gsub(text, ",", ";")
  local count = 0
  for _, line in ipairs(split(swapped, "\n")) do
    count = count + #split(line, ";")
  end
  total = total + #text + #swapped + count
  rep = rep + 1
end
print("strbuild " .. total)
