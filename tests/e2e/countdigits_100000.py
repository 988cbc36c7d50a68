#!/usr/bin/env python3
"""countdigits from 99999 to 100000: position 1 is temp / 10000 without a
remainder step, so the count after 0 9 9 9 9 9 shows 0 A 0 0 0 0.
Runs the image until the display shows 0A0001 (about 68 minutes of board
time) and checks, in the display events, that 099999, 0A0000 and 0A0001 come
in turn, and that between the last 099999 and 0A0000 nothing shows 000000,
which a wrapped count would (a frame that mixes the old and the new count,
each position showing one or the other, is what a person sees for a moment).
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
for: 6000s
steps:
  - wait-display: "099999"
  - wait-display: "0A0000"
  - wait-display: "0A0001"
""")
subprocess.run([vboard, "test", scenario, "--events", events], check=True)
texts = []
with open(events) as f:
    for line in f:
        e = json.loads(line)
        if e["type"] == "display":
            texts.append((e["t_ns"], e["text"]))
last = max(i for i, (_, t) in enumerate(texts) if t == "099999")
nxt = next(i for i in range(last + 1, len(texts)) if texts[i][1] == "0A0000")
between = [t for _, t in texts[last + 1:nxt]]
print("last 099999 at %.1f s, 0A0000 at %.1f s, between: %s" % (texts[last][0] / 1e9, texts[nxt][0] / 1e9, between))
bad = [t for t in between if t == "000000" or not all(a == b or a == c for a, b, c in zip(t, "099999", "0A0000"))]
if bad:
    print("FAIL: between 099999 and 0A0000 the display shows %s" % bad)
    sys.exit(1)
print("ok")
