# Files and child processes: start many short children, capture large outputs, write and read
# back a large file.
import os
import subprocess

codes = 0
for i in range(100):
    codes += subprocess.run(["sh", "-c", "exit 3"], capture_output=True).returncode
print(codes)

total = 0
for i in range(3):
    total += len(subprocess.run(["head", "-c", "20000000", "/dev/zero"], capture_output=True).stdout)
print(total)

block = b"0123456789abcdef"
for i in range(20):
    block = block + block
path = os.environ.get("TMPDIR", "/tmp") + "/roriv-bench-sysio.py.dat"
total = 0
for i in range(2):
    with open(path, "wb") as f:
        f.write(block)
    with open(path, "rb") as f:
        total += len(f.read())
os.remove(path)
print(total)
