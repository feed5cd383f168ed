-- Text processing: read a large service log (its path is the first argument) with
-- fs.read_lines and pick each line apart with regular expressions.
local LINE = "^(%S+) (%w+) +%[(%w+)%-(%d+)%] (%w+) (%S+) status=(%d+) ms=(%d+)"

local function read_lines(path)
  local f = assert(io.open(path, "rb"))
  local lines = {}
  for line in f:lines() do
    lines[#lines + 1] = line
  end
  f:close()
  return lines
end

local function scan(path)
  local lines = read_lines(path)
  local levels = {DEBUG = 0, ERROR = 0, INFO = 0, WARN = 0}
  local ms = 0
  local server_errors = 0
  local failures = 0
  local worst = 0
  for _, line in ipairs(lines) do
    local _, level, _, _, _, _, status, t = line:match(LINE)
    if level ~= nil then
      levels[level] = levels[level] + 1
      t = tonumber(t)
      ms = ms + t
      if t > worst then
        worst = t
      end
      if tonumber(status) >= 500 then
        server_errors = server_errors + 1
      end
    end
    if line:find("timeout", 1, true) or line:find("refused", 1, true) then
      failures = failures + 1
    end
  end
  print("lines " .. #lines .. " ms " .. ms .. " worst " .. worst)
  print("levels " .. levels.DEBUG .. " " .. levels.ERROR .. " " .. levels.INFO .. " " .. levels.WARN)
  print("server errors " .. server_errors .. " failures " .. failures)
end

scan(arg[1])
