#!/usr/bin/env python3
"""vboard with too little memory: a clear message and exit 3, never an
abort. The address space is narrowed step by step until the program no
longer starts; every run on the way must end with exit 0 or exit 3 and
"out of memory", and at least one must reach the second. Needs a build
without the sanitizers (they manage memory themselves).
usage: out_of_memory.py VBOARD"""
import resource
import subprocess
import sys

vboard = sys.argv[1]
seen_oom = False
failed = False
for kib in range(64 * 1024, 2 * 1024, -512):
    def limit(kib=kib):
        resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))
    p = subprocess.run([vboard, "run", "countdigits", "--for", "1ms"], preexec_fn=limit, capture_output=True,
                       text=True, timeout=60)
    err = p.stderr.strip()
    if p.returncode == 3 and err == "vboard: out of memory":
        seen_oom = True
    elif p.returncode == 127 or "error while loading shared libraries" in err:
        break  # too little to start at all
    elif p.returncode != 0:
        print("FAIL at %d KiB: exit %d: %s" % (kib, p.returncode, err[:300]))
        failed = True
print("ok   out of memory reported" if seen_oom else "FAIL no run reported running out of memory")
sys.exit(1 if failed or not seen_oom else 0)
