#!/usr/bin/env python3
"""vboard exec rejects bad command lines and malformed ELF files with a
one-line message and exit status 2, and never crashes on them."""
import os
import struct
import subprocess
import sys
import tempfile

vboard, good = sys.argv[1], sys.argv[2]
elf = open(good, "rb").read()
phoff = struct.unpack_from("<I", elf, 28)[0]
phnum = struct.unpack_from("<H", elf, 44)[0]
first_load = next(phoff + 32 * i for i in range(phnum) if struct.unpack_from("<I", elf, phoff + 32 * i)[0] == 1)


def patched(off, fmt, value):
    b = bytearray(elf)
    struct.pack_into(fmt, b, off, value)
    return bytes(b)


cases = {
    "empty file": b"",
    "not ELF": b"hello world, this is not an executable file at all....." * 2,
    "truncated header": elf[:30],
    "64-bit class": patched(4, "<B", 2),
    "big endian": patched(5, "<B", 2),
    "not executable": patched(16, "<H", 3),
    "not MIPS": patched(18, "<H", 62),
    "program headers past end": patched(28, "<I", len(elf) + 100),
    "segment past end of file": patched(first_load + 4, "<I", len(elf)),
    "filesz > memsz": patched(first_load + 16, "<I", 0x7FFFFFFF),
    "kernel address": patched(first_load + 8, "<I", 0x80000000),
    "entry outside image": patched(24, "<I", 0x7000),
}
failed = False
with tempfile.TemporaryDirectory() as d:
    for name, data in cases.items():
        path = os.path.join(d, "bad.elf")
        with open(path, "wb") as f:
            f.write(data)
        p = subprocess.run([vboard, "exec", path], capture_output=True, timeout=30)
        lines = p.stderr.decode().strip().splitlines()
        if p.returncode != 2 or len(lines) != 1 or "exec:" not in lines[0]:
            print("%s: status %d, stderr %r" % (name, p.returncode, p.stderr))
            failed = True
    for argv in ([], ["a.elf", "b.elf"], [os.path.join(d, "missing.elf")]):
        p = subprocess.run([vboard, "exec"] + argv, capture_output=True, timeout=30)
        if p.returncode != 2:
            print("args %r: status %d" % (argv, p.returncode))
            failed = True
sys.exit(1 if failed else 0)
