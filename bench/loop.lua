-- A tight integer loop at top level: variable access and integer arithmetic.
local n = 3000000
local i = 0
local acc = 0
while i < n do
  acc = (acc + i * 7 + i % 13) % 1000003
  i = i + 1
end
print("loop " .. acc)
