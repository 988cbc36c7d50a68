#!/usr/bin/env python3
"""Runs a mipsel Linux program under `vboard exec` and checks the result.

With --qemu, qemu-mipsel runs the same binary and stdout and the exit status
must be identical byte for byte. --status and --stderr check vboard's exit
status and its stderr (a regular expression) on their own.
"""
import argparse
import re
import subprocess
import sys


def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return p.returncode if p.returncode >= 0 else 128 - p.returncode, p.stdout, p.stderr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vboard", required=True)
    ap.add_argument("--qemu")
    ap.add_argument("--status", type=int)
    ap.add_argument("--stderr")
    ap.add_argument("elf")
    a = ap.parse_args()
    status, out, err = run([a.vboard, "exec", a.elf])
    ok = True
    if a.qemu:
        qstatus, qout, _ = run([a.qemu, a.elf])
        if qout != out:
            n = next((i for i in range(min(len(out), len(qout))) if out[i] != qout[i]), min(len(out), len(qout)))
            print("stdout differs at byte %d (vboard %d bytes, qemu %d bytes)" % (n, len(out), len(qout)))
            print("  vboard: %r" % out[max(0, n - 16):n + 16])
            print("  qemu:   %r" % qout[max(0, n - 16):n + 16])
            ok = False
        if qstatus != status:
            print("exit status: vboard %d, qemu %d" % (status, qstatus))
            ok = False
    if a.status is not None and status != a.status:
        print("exit status %d, expected %d" % (status, a.status))
        ok = False
    if a.stderr is not None and not re.search(a.stderr, err.decode(errors="replace")):
        print("stderr %r does not match %r" % (err, a.stderr))
        ok = False
    if not ok:
        sys.stdout.write("vboard stderr: " + err.decode(errors="replace"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
