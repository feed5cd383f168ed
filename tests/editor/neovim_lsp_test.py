#!/usr/bin/env python3
"""End-to-end test of `roriv lsp` with a real editor client.

Starts Neovim headless on a .roriv file, attaches its built-in LSP client to `roriv lsp` and
checks, through the editor's own client: diagnostics after opening and after an edit, hover,
completion after a module name and a dot, go-to-definition (the cursor jumps), references,
rename (the buffer changes), document symbols, formatting (the buffer becomes what
`roriv fmt -` writes) and a clean shutdown (the server exits with status 0). Everything is
bounded in time.

    neovim_lsp_test.py --roriv build/release/roriv
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = """import "math"
def area(r)
  return math.pi * r * r
end
struct Box
  def size()
    return 1
  end
end
let total = area(2)
x =
"""

# Runs inside Neovim. Each check appends "ok NAME" or "FAIL NAME: why" to the result file;
# the editor quits when done, on the first error, or when its own time budget runs out.
LUA = r"""
local roriv = os.getenv('RORIV_BIN')
local file = os.getenv('RORIV_FILE')
local out = os.getenv('RORIV_RESULT')
local lines = {}
local function put(s) table.insert(lines, s) end
local function check(name, ok, why)
  put((ok and 'ok ' or 'FAIL ') .. name .. ((not ok and why) and (': ' .. tostring(why)) or ''))
  return ok
end
local function finish()
  local f = io.open(out, 'w')
  f:write(table.concat(lines, '\n') .. '\n')
  f:close()
  vim.cmd('qa!')
end

local ok, err = pcall(function()
  vim.cmd('edit ' .. vim.fn.fnameescape(file))
  local buf = vim.api.nvim_get_current_buf()
  local uri = vim.uri_from_bufnr(buf)
  local exit_code = nil
  local id = vim.lsp.start_client({
    name = 'roriv',
    cmd = { roriv, 'lsp' },
    root_dir = vim.fn.fnamemodify(file, ':h'),
    on_exit = function(code) exit_code = code end,
  })
  if not check('start', id ~= nil, 'no client') then return end
  vim.lsp.buf_attach_client(buf, id)
  local client = vim.lsp.get_client_by_id(id)

  -- Diagnostics after opening: the broken last line.
  local got = vim.wait(10000, function() return #vim.diagnostic.get(buf) > 0 end, 20)
  local d = vim.diagnostic.get(buf)
  check('diagnostics after open',
        got and #d == 1 and d[1].lnum == 10 and d[1].severity == vim.diagnostic.severity.ERROR
          and d[1].source == 'roriv' and d[1].message:find('unexpected token', 1, true) ~= nil,
        vim.inspect(d))

  -- An edit that mends the line clears them; one that breaks another line moves them.
  vim.api.nvim_buf_set_lines(buf, 10, 11, false, { 'print(total)' })
  got = vim.wait(10000, function() return #vim.diagnostic.get(buf) == 0 end, 20)
  check('diagnostics after a fix', got, vim.inspect(vim.diagnostic.get(buf)))
  vim.api.nvim_buf_set_lines(buf, 3, 3, false, { 'y = )' })
  got = vim.wait(10000, function()
    local e = vim.diagnostic.get(buf)
    return #e == 1 and e[1].lnum == 3
  end, 20)
  check('diagnostics after a breaking edit', got, vim.inspect(vim.diagnostic.get(buf)))
  vim.api.nvim_buf_set_lines(buf, 3, 4, false, {})
  vim.wait(10000, function() return #vim.diagnostic.get(buf) == 0 end, 20)

  -- A program that parses but does not compile: the compiler's message on its line.
  vim.api.nvim_buf_set_lines(buf, 3, 3, false, { 'print(missing)' })
  got = vim.wait(10000, function()
    local e = vim.diagnostic.get(buf)
    return #e == 1 and e[1].lnum == 3 and e[1].message == 'undefined variable: missing'
  end, 20)
  check('compile error diagnostics', got, vim.inspect(vim.diagnostic.get(buf)))
  vim.api.nvim_buf_set_lines(buf, 3, 4, false, {})
  vim.wait(10000, function() return #vim.diagnostic.get(buf) == 0 end, 20)

  local function at(line, character)
    return { textDocument = { uri = uri }, position = { line = line, character = character } }
  end

  -- Hover over a call of the user's function and over a module member.
  local r = client.request_sync('textDocument/hover', at(9, 13), 5000, buf)
  local v = r and r.result and r.result.contents and r.result.contents.value
  check('hover on a def', v == '`def area(r)`', vim.inspect(r))
  r = client.request_sync('textDocument/hover', at(2, 16), 5000, buf)
  v = r and r.result and r.result.contents and r.result.contents.value
  check('hover on a module member', v == '`math.pi`', vim.inspect(r))

  -- Completion right after "math.".
  r = client.request_sync('textDocument/completion', at(2, 14), 5000, buf)
  local labels = {}
  for _, item in ipairs((r and r.result) or {}) do labels[item.label] = item.kind end
  check('completion after math.', labels.sqrt == 3 and labels.pi == 21 and labels.print == nil,
        vim.inspect(r))

  -- Go to definition through the editor: the cursor moves to the def line.
  vim.api.nvim_win_set_cursor(0, { 10, 13 })
  vim.lsp.buf.definition()
  got = vim.wait(5000, function() return vim.api.nvim_win_get_cursor(0)[1] == 2 end, 20)
  check('go to definition', got and vim.api.nvim_win_get_cursor(0)[2] == 4,
        vim.inspect(vim.api.nvim_win_get_cursor(0)))

  -- References of area: its declaration and its one use.
  local p = at(9, 13)
  p.context = { includeDeclaration = true }
  r = client.request_sync('textDocument/references', p, 5000, buf)
  local refs = {}
  for _, l in ipairs((r and r.result) or {}) do
    table.insert(refs, l.range.start.line .. ':' .. l.range.start.character)
  end
  check('references', table.concat(refs, ' ') == '1:4 9:12', vim.inspect(r))

  -- Rename the parameter r through the editor: its three places change, nothing else.
  vim.api.nvim_win_set_cursor(0, { 2, 9 })
  vim.lsp.buf.rename('radius')
  got = vim.wait(5000, function()
    return vim.api.nvim_buf_get_lines(buf, 2, 3, false)[1] == '  return math.pi * radius * radius'
  end, 20)
  check('rename', got and vim.api.nvim_buf_get_lines(buf, 1, 2, false)[1] == 'def area(radius)'
          and vim.api.nvim_buf_get_lines(buf, 9, 10, false)[1] == 'let total = area(2)',
        vim.inspect(vim.api.nvim_buf_get_lines(buf, 0, -1, false)))

  -- Document symbols: top-level declarations, a struct's method with its container.
  r = client.request_sync('textDocument/documentSymbol', at(0, 0), 5000, buf)
  local names = {}
  for _, s in ipairs((r and r.result) or {}) do
    table.insert(names, s.name .. ':' .. s.kind .. ':' .. (s.containerName or ''))
  end
  check('document symbols', table.concat(names, ' ') == 'math:13: area:12: Box:5: size:6:Box total:13:',
        table.concat(names, ' '))

  -- Formatting through the editor gives what `roriv fmt -` writes.
  local messy = { 'let  a=[1,2 ,3]   # list', 'if a[0]>0', '\tprint( a )', '', '', '', 'end' }
  vim.api.nvim_buf_set_lines(buf, 0, -1, false, messy)
  local want = vim.fn.system({ roriv, 'fmt', '-' }, table.concat(messy, '\n') .. '\n')
  local fmt_status = vim.v.shell_error
  if vim.lsp.buf.format then
    vim.lsp.buf.format({ bufnr = buf, timeout_ms = 5000 })
  else
    vim.lsp.buf.formatting_sync(nil, 5000)  -- Neovim before 0.8
  end
  local have = table.concat(vim.api.nvim_buf_get_lines(buf, 0, -1, false), '\n') .. '\n'
  check('formatting', fmt_status == 0 and have == want and have ~= table.concat(messy, '\n') .. '\n',
        vim.inspect({ have = have, want = want }))

  -- Shutdown and exit: the server ends with status 0.
  vim.lsp.stop_client(id)
  got = vim.wait(10000, function() return exit_code ~= nil end, 20)
  check('clean shutdown', got and exit_code == 0, tostring(exit_code))
end)
if not ok then check('script', false, err) end
finish()
"""

EXPECTED = [
    "diagnostics after open",
    "diagnostics after a fix",
    "diagnostics after a breaking edit",
    "compile error diagnostics",
    "hover on a def",
    "hover on a module member",
    "completion after math.",
    "go to definition",
    "references",
    "rename",
    "document symbols",
    "formatting",
    "clean shutdown",
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--roriv", required=True)
    ap.add_argument("--timeout", type=int, default=90)
    a = ap.parse_args()
    nvim = shutil.which("nvim")
    if nvim is None:
        print("nvim not found: scripts/install-deps installs Debian's neovim", file=sys.stderr)
        return 1
    tmp = tempfile.mkdtemp(prefix="roriv-nvim-")
    try:
        src = os.path.join(tmp, "shapes.roriv")
        with open(src, "w") as f:
            f.write(SOURCE)
        script = os.path.join(tmp, "drive.lua")
        with open(script, "w") as f:
            f.write(LUA)
        result = os.path.join(tmp, "result.txt")
        env = dict(os.environ,
                   RORIV_BIN=os.path.abspath(a.roriv), RORIV_FILE=src, RORIV_RESULT=result,
                   HOME=tmp, XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                   XDG_DATA_HOME=os.path.join(tmp, "data"),
                   XDG_STATE_HOME=os.path.join(tmp, "state"),
                   XDG_CACHE_HOME=os.path.join(tmp, "cache"))
        try:
            p = subprocess.run([nvim, "--headless", "--clean", "-n", "-i", "NONE",
                                "-c", "luafile " + script],
                               stdin=subprocess.DEVNULL, capture_output=True, env=env,
                               timeout=a.timeout, cwd=tmp)
        except subprocess.TimeoutExpired:
            print(f"nvim did not finish within {a.timeout}s", file=sys.stderr)
            return 1
        try:
            with open(result) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            print("nvim wrote no result; its output:", p.stdout.decode(errors="replace"),
                  p.stderr.decode(errors="replace"), file=sys.stderr)
            return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("\n".join(lines))
    failed = [l for l in lines if not l.startswith("ok ")]
    missing = [n for n in EXPECTED if "ok " + n not in lines]
    if failed or missing:
        print("FAILED:", failed, "missing:", missing, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
