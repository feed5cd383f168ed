-- Closures: functions made inside functions, captured variables, functions as values.
local function make_adder(n)
  local function add(x)
    return x + n
  end
  return add
end

local function make_counter()
  local count = 0
  local function inc(by)
    count = count + by
    return count
  end
  return inc
end

local function compose(f, g)
  local function both(x)
    return g(f(x))
  end
  return both
end

local function fold(xs, f, acc)
  for _, x in ipairs(xs) do
    acc = f(acc, x)
  end
  return acc
end

local function run(rounds)
  local total = 0
  local counter = make_counter()
  local r = 0
  while r < rounds do
    local add3 = make_adder(3)
    local times2 = compose(add3, make_adder(r % 10))
    local xs = {1, 2, 3, 4, 5, 6, 7, 8}
    local function step(acc, x)
      return (acc + times2(x)) % 1000003
    end
    total = (total + fold(xs, step, r)) % 1000003
    counter(r % 3)
    r = r + 1
  end
  return total + counter(0)
end

print("closures " .. run(300000))
