#!/usr/bin/env python3
"""`vboard run --for` stopped by SIGINT or SIGTERM: it stops, completes the
events file and the VCD, and exits with the shell's status for the signal.
usage: signals.py VBOARD WORKDIR"""
import json
import os
import re
import signal
import subprocess
import sys
import time

vboard, work = sys.argv[1], sys.argv[2]
os.makedirs(work, exist_ok=True)
failed = 0

for sig in (signal.SIGINT, signal.SIGTERM):
    events = os.path.join(work, "signal_%d.jsonl" % sig)
    vcd = os.path.join(work, "signal_%d.vcd" % sig)
    for old in (events, vcd):
        if os.path.exists(old):
            os.remove(old)
    p = subprocess.Popen([vboard, "run", "countdigits", "--for", "1000s", "--events", events, "--vcd", vcd,
                          "--vcd-pins", "RB8,RB9,RD0"], stderr=subprocess.PIPE, text=True)
    # Until the run is well under way: the display has been multiplexed a while.
    deadline = time.time() + 60
    while time.time() < deadline and (not os.path.exists(vcd) or os.path.getsize(vcd) < 20_000):
        time.sleep(0.05)
    p.send_signal(sig)
    try:
        rc = p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = None
    err = p.stderr.read()
    problems = []
    if rc != 128 + sig:
        problems.append("exit %s, expected %d" % (rc, 128 + sig))
    with open(events) as f:
        text = f.read()
    if not text.endswith("\n"):
        problems.append("the events file ends mid-line")
    last_event = 0
    for line in text.splitlines():
        try:
            last_event = json.loads(line)["t_ns"]
        except ValueError:
            problems.append("not a JSON line: %r" % line[:80])
            break
    with open(vcd) as f:
        lines = f.read().splitlines()
    stamps = [int(l[1:]) for l in lines if re.fullmatch(r"#\d+", l)]
    if not lines or not re.fullmatch(r"#\d+", lines[-1]):
        problems.append("the VCD does not end with the final timestamp")
    elif stamps != sorted(stamps) or stamps[-1] < last_event or stamps[-1] == 0:
        problems.append("final timestamp %d, last event at %d" % (stamps[-1], last_event))
    if problems:
        failed += 1
        print("FAIL %s: %s\n  stderr: %s" % (signal.Signals(sig).name, "; ".join(problems), err))
    else:
        print("ok   %s at board time %.3f s -> %d, %d events, VCD to #%d" %
              (signal.Signals(sig).name, stamps[-1] / 1e9, rc, len(text.splitlines()), stamps[-1]))
sys.exit(1 if failed else 0)
