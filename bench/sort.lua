-- List building, indexing, the built-in sort and a hand-written merge sort.
local function random_list(n, seed)
  local xs = {}
  local i = 0
  while i < n do
    seed = (seed * 1103515245 + 12345) % 2147483648
    xs[#xs + 1] = seed % 100000
    i = i + 1
  end
  return xs
end

local function merge_sort(xs)
  local n = #xs
  if n <= 1 then
    return xs
  end
  local mid = n // 2
  local left = {}
  local right = {}
  local i = 1
  while i <= mid do
    left[#left + 1] = xs[i]
    i = i + 1
  end
  while i <= n do
    right[#right + 1] = xs[i]
    i = i + 1
  end
  left = merge_sort(left)
  right = merge_sort(right)
  local out = {}
  local a = 1
  local b = 1
  while a <= #left and b <= #right do
    if right[b] < left[a] then
      out[#out + 1] = right[b]
      b = b + 1
    else
      out[#out + 1] = left[a]
      a = a + 1
    end
  end
  while a <= #left do
    out[#out + 1] = left[a]
    a = a + 1
  end
  while b <= #right do
    out[#out + 1] = right[b]
    b = b + 1
  end
  return out
end

local function checksum(xs)
  local s = 0
  for i = 1, #xs do
    s = (s * 31 + xs[i]) % 1000000007
  end
  return s
end

-- Returns the 0-based insertion point, as the other versions do.
local function binary_search(xs, x)
  local lo = 0
  local hi = #xs
  while lo < hi do
    local mid = (lo + hi) // 2
    if xs[mid + 1] < x then
      lo = mid + 1
    else
      hi = mid
    end
  end
  return lo
end

local function reverse(xs)
  local i, j = 1, #xs
  while i < j do
    xs[i], xs[j] = xs[j], xs[i]
    i = i + 1
    j = j - 1
  end
end

local xs = random_list(100000, 42)
local ys = merge_sort(xs)
table.sort(xs)
local same = 1
for i = 1, #xs do
  if xs[i] ~= ys[i] then
    same = 0
  end
end
local found = 0
local k = 0
while k < 80000 do
  found = found + binary_search(xs, k * 2)
  k = k + 1
end
reverse(ys)
local sum_xs = checksum(xs)
local sum_ys = checksum(ys)
local last = table.remove(ys)
print("sort " .. same .. " " .. sum_xs .. " " .. sum_ys .. " " .. found .. " " .. last .. " " .. #ys)
