-- A small "real" program: generate text, split it into words, count them, rank the most frequent.
local SYLLABLES = {"ka", "lo", "mi", "ne", "ru", "ta", "vo", "shi", "en", "ar", "Ul", "Po"}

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

local function generate(lines, seed)
  local out = {}
  local i = 0
  while i < lines do
    local words = {}
    local j = 0
    while j < 12 do
      seed = (seed * 1103515245 + 12345) % 2147483648
      local n = seed % 3 + 1
      local w = ""
      local k = 0
      while k < n do
        seed = (seed * 1103515245 + 12345) % 2147483648
        w = w .. SYLLABLES[(seed // 65536) % 12 + 1]
        k = k + 1
      end
      words[#words + 1] = w
      j = j + 1
    end
    out[#out + 1] = table.concat(words, " ") .. "."
    i = i + 1
  end
  return table.concat(out, "\n")
end

local function count_words(text)
  local counts = {}
  for _, line in ipairs(split(text, "\n")) do
    for word in string.gmatch(line, "%S+") do
      local w = string.lower((string.gsub(word, "%.", "")))
      counts[w] = (counts[w] or 0) + 1
    end
  end
  return counts
end

local function top(counts, n)
  local ranked = {}
  for w, c in pairs(counts) do
    ranked[#ranked + 1] = tostring(2000000 - c) .. " " .. w
  end
  table.sort(ranked)
  local best = {}
  local i = 1
  while i <= n and i <= #ranked do
    best[#best + 1] = split(ranked[i], " ")[2]
    i = i + 1
  end
  return best
end

local text = generate(60000, 7)
local counts = count_words(text)
local total = 0
local distinct = 0
for w, c in pairs(counts) do
  total = total + c * #w
  distinct = distinct + 1
end
print("wordcount " .. distinct .. " " .. total .. " " .. #text)
print("top " .. table.concat(top(counts, 5), " "))
