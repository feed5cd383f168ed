-- Files and child processes: start many short children, capture large outputs, write and read
-- back a large file. (Lua starts children through the shell and captures standard output only.)
local codes = 0
for i = 1, 100 do
  local p = io.popen("sh -c 'exit 3'")
  p:read("a")
  local _, _, code = p:close()
  codes = codes + code
end
print(codes)

local total = 0
for i = 1, 3 do
  local p = io.popen("head -c 20000000 /dev/zero")
  total = total + #p:read("a")
  p:close()
end
print(total)

local block = "0123456789abcdef"
for i = 1, 20 do
  block = block .. block
end
local path = (os.getenv("TMPDIR") or "/tmp") .. "/roriv-bench-sysio.lua.dat"
total = 0
for i = 1, 2 do
  local f = io.open(path, "wb")
  f:write(block)
  f:close()
  f = io.open(path, "rb")
  total = total + #f:read("a")
  f:close()
end
os.remove(path)
print(total)
