#!/usr/bin/env python3
"""The same image, settings and seed give the same events and pin traces.
usage: determinism.py VBOARD WORKDIR"""
import os
import subprocess
import sys

vboard, work = sys.argv[1], sys.argv[2]
os.makedirs(work, exist_ok=True)


def run(tag):
    ev = os.path.join(work, "det_%s.jsonl" % tag)
    vcd = os.path.join(work, "det_%s.vcd" % tag)
    subprocess.run([vboard, "run", "countdigits", "--for", "400ms", "--events", ev, "--vcd", vcd,
                    "--vcd-pins", "RB8,RB13,RD0,RD6", "--seed", "5"], check=True)
    with open(ev) as f:
        events = f.read()
    with open(vcd) as f:
        trace = f.read()
    return events, trace


a = run("a")
b = run("b")
ok = True
if a != b:
    print("FAIL: two runs with the same image, settings and seed differ")
    ok = False
if a[0].count('"type":"display"') < 10 or a[1].count("#") < 100:
    print("FAIL: too little happened to compare")
    ok = False
print("%d event lines, %d trace lines compared" % (a[0].count("\n"), a[1].count("\n")))
sys.exit(0 if ok else 1)
