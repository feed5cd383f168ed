-- The sieve of Eratosthenes over 2,000,000 flags: a large list of booleans, index reads and
-- writes, loops over ranges with a step.
local n = 2000000
local flags = {}
for i = 0, n do
  flags[i + 1] = true
end
flags[1] = false
flags[2] = false
local p = 2
while p * p <= n do
  if flags[p + 1] then
    for m = p * p, n, p do
      flags[m + 1] = false
    end
  end
  p = p + 1
end
local count = 0
local sum = 0
for i = 0, n do
  if flags[i + 1] then
    count = count + 1
    sum = (sum + i) % 1000000007
  end
end
print("sieve " .. count .. " " .. sum)
