#!/usr/bin/env python3
"""The events vboard writes are the ones its catalogue (`vboard events
--json`) declares, field by field and with the declared JSON types and
values, and docs/vboard.md lists every type of the catalogue with all its
fields. The runs: thermoscope with the sensor (display, key, one-wire,
serial), countdigits, a tiny image that takes an address error (fault), and
the images of the LCDs, the USB link and the SD card.
usage: event_catalog.py VBOARD WORKDIR SOURCE_DIR"""
import json
import os
import re
import subprocess
import sys

vboard, work, src = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(work, exist_ok=True)
failed = []


def check(cond, what):
    if not cond:
        failed.append(what)


catalog = json.loads(subprocess.run([vboard, "events", "--json"], capture_output=True, text=True, check=True).stdout)


def hex_record(addr, rtype, data):
    body = [len(data), (addr >> 8) & 0xFF, addr & 0xFF, rtype] + list(data)
    return ":" + "".join("%02X" % b for b in body) + "%02X" % ((-sum(body)) & 0xFF)


def words(ws):
    return b"".join(w.to_bytes(4, "little") for w in ws)


# At the reset vector: lw $0, 1($0) (an unaligned load: AdEL), then a loop.
fault_image = os.path.join(work, "fault.hex")
with open(fault_image, "w") as f:
    f.write(hex_record(0, 4, [0x1F, 0xC0]) + "\n")
    f.write(hex_record(0x0000, 0, words([0x8C000001, 0x1000FFFF, 0x00000000])) + "\n")
    f.write(hex_record(0x2FF4, 0, words([0xFFF9FFD8, 0xFF7FEDFB, 0x7FFFFFF7])) + "\n")
    f.write(hex_record(0, 1, []) + "\n")

runs = [
    ["run", "thermoscope", "--for", "3s", "--set", "ds18b20.temp_c=25.5", "--set", "key2.pressed=1"],
    ["run", "countdigits", "--for", "300ms"],
    ["run", fault_image, "--for", "1ms", "--no-strict"],
    ["run", "textpanel", "--for", "1s"],
    ["run", "glassdigits", "--for", "500ms"],
    ["run", "hostlink", "--for", "1500ms"],
    ["run", "sectorlab", "--for", "1500ms"],
]
seen = {}
for args in runs:
    p = subprocess.run([vboard] + args + ["--events", "-"], capture_output=True, text=True)
    check(p.returncode == 0, "vboard %s: exit %d %s" % (" ".join(args), p.returncode, p.stderr.strip()))
    for line in p.stdout.splitlines():
        e = json.loads(line)
        t = e.pop("type")
        e.pop("t_ns")
        seen.setdefault(t, 0)
        seen[t] += 1
        if t not in catalog:
            failed.append("event type %s is not in the catalogue" % t)
            continue
        fields = catalog[t]["fields"]
        for k, v in e.items():
            f = fields.get(k)
            if f is None:
                failed.append("%s.%s is not in the catalogue" % (t, k))
                continue
            kind = f["kind"]
            ok = {"string": isinstance(v, str),
                  "integer": isinstance(v, int) and not isinstance(v, bool),
                  "number": isinstance(v, (int, float)) and not isinstance(v, bool),
                  "boolean": isinstance(v, bool),
                  "list of integers": isinstance(v, list) and all(isinstance(x, int) for x in v)}[kind]
            if not ok:
                failed.append("%s.%s = %r is not a %s" % (t, k, v, kind))
            if f["values"] and v not in f["values"]:
                failed.append("%s.%s = %r is not one of %s" % (t, k, v, f["values"]))
for t in ("reset", "display", "key", "onewire", "uart-tx", "fault", "leds", "lcd-text", "lcd-bus", "lcd", "ht1621",
          "usb", "usb-control", "sd-command", "sd-read", "sd-write"):
    check(seen.get(t), "no %s event in the runs" % t)

# Every type the models' sources emit is in the catalogue: Event(t, "type").
emitted = set()
for root, _, files in os.walk(os.path.join(src, "sim")):
    for name in files:
        if name.endswith(".cpp"):
            text = open(os.path.join(root, name)).read()
            emitted |= set(re.findall(r'\bEvent\s*(?:[a-z_]+\s*)?\([^;"()]*(?:\([^;"()]*\)[^;"()]*)*,\s*"([a-z0-9-]+)"', text))
check(len(emitted) > 20, "the source scan found only %s" % sorted(emitted))
for t in sorted(emitted - set(catalog)):
    failed.append("the sources emit %s events, but the catalogue has no such type" % t)

# docs/vboard.md: a table row per type naming each of its fields.
doc = open(os.path.join(src, "docs", "vboard.md")).read()
rows = {}
for line in doc.splitlines():
    m = re.match(r"\|\s*`([a-z0-9-]+)`\s*\|(.*)\|", line)
    if m:
        rows[m.group(1)] = m.group(2)
for t, d in catalog.items():
    if t not in rows:
        failed.append("docs/vboard.md has no row for event %s" % t)
        continue
    for k in d["fields"]:
        check("`%s`" % k in rows[t], "docs/vboard.md: event %s lacks field %s" % (t, k))

for f in failed:
    print("FAIL:", f)
print("%d event types seen: %s" % (len(seen), ", ".join("%s %d" % kv for kv in sorted(seen.items()))))
sys.exit(1 if failed else 0)
