-- A counting loop over range(30000000) with a little integer work: the loop itself, and the
-- memory it takes (the numbers are never all needed at once).
local acc = 0
for i = 0, 30000000 - 1 do
  acc = acc + i % 7
end
print("rangeloop " .. acc)
