#!/usr/bin/env python3
"""countdigits from 99999 to 100000: position 1 is temp / 10000 without a
remainder step, so the count after 0 9 9 9 9 9 shows 0 A 0 0 0 0.
Runs the image until the display shows 0A000* (about half an hour of board
time) and checks, in the display events, that the picture that follows the
last 09999* is 0A000* (and never 00000*, which a wrapped count would show).
usage: countdigits_100000.py VBOARD WORKDIR"""
import json
import os
import subprocess
import sys

vboard, work = sys.argv[1], sys.argv[2]
os.makedirs(work, exist_ok=True)
scenario = os.path.join(work, "countdigits_100000.yaml")
events = os.path.join(work, "countdigits_100000.jsonl")
with open(scenario, "w") as f:
    f.write("""name: countdigits reaches 100000
image: countdigits
for: 3600s
steps:
  - wait-display: "09999*"
  - wait-display: "0A000*"
  - wait-display: "0A001*"
""")
subprocess.run([vboard, "test", scenario, "--events", events], check=True)
texts = []
with open(events) as f:
    for line in f:
        e = json.loads(line)
        if e["type"] == "display":
            texts.append((e["t_ns"], e["text"]))
last = max(i for i, (_, t) in enumerate(texts) if t.startswith("09999"))
after = next((t for _, t in texts[last + 1:] if not t.startswith("09999")), None)
print("last 09999x at %.1f s: %s; next: %s" % (texts[last][0] / 1e9, texts[last][1], after))
if not after or not after.startswith("0A000"):
    print("FAIL: after 09999x the display shows %r" % after)
    sys.exit(1)
print("ok")
