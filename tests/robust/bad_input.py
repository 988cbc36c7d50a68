#!/usr/bin/env python3
"""vboard against bad input and a hostile environment: malformed scenarios
and values (exit 2 with FILE:LINE), files that cannot be written, oversized
images, endless stdin, and guests that fault without end.
usage: bad_input.py VBOARD WORKDIR"""
import json
import os
import re
import subprocess
import sys

vboard, work = sys.argv[1], sys.argv[2]
here = os.path.dirname(os.path.abspath(__file__))
fx = os.path.join(here, "fixtures")
os.makedirs(work, exist_ok=True)
failed = 0


def report(ok, what, detail=""):
    global failed
    if ok:
        print("ok   " + what)
    else:
        failed += 1
        print("FAIL " + what + ("\n  " + detail if detail else ""))


def hex_record(addr, rtype, data):
    body = [len(data), (addr >> 8) & 0xFF, addr & 0xFF, rtype] + list(data)
    return ":" + "".join("%02X" % b for b in body) + "%02X" % ((-sum(body)) & 0xFF) + "\n"


def words(ws):
    return b"".join(w.to_bytes(4, "little") for w in ws)


def guest(name, reset_code, handler):
    """A HEX image: `reset_code` at the reset vector, `handler` at the
    boot-time general exception vector (0xBFC00380), standard DEVCFG."""
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(hex_record(0, 4, [0x1F, 0xC0]))
        f.write(hex_record(0x0000, 0, words(reset_code)))
        f.write(hex_record(0x0380, 0, words(handler)))
        f.write(hex_record(0x2FF4, 0, words([0xFFF9FFD8, 0xFF7FEDFB, 0x7FFFFFF7])))
        f.write(hex_record(0, 1, []))
    return path


LUI_K0_BFC0, JR_K0, NOP = 0x3C1ABFC0, 0x03400008, 0
# lw $t1, 1($zero): an unaligned load, the same fault every time.
same_fault = guest("same_fault.hex", [0x8C090001, 0x1000FFFF, NOP], [LUI_K0_BFC0, JR_K0, NOP])
# lw $t1, 1($t0) with $t0 += 4 in the handler: a different address each time.
new_faults = guest("new_faults.hex", [0x8D090001, 0x1000FFFF, NOP], [0x25080004, LUI_K0_BFC0, JR_K0, NOP])

# Scenario text that cannot live in a text fixture.
bad_utf8 = os.path.join(work, "bad_utf8.yaml")
with open(bad_utf8, "wb") as f:
    f.write(b"name: bytes\nimage: countdigits\nsteps:\n  - delay: 1ms \xff\xfe\n")
nul = os.path.join(work, "nul.yaml")
with open(nul, "wb") as f:
    f.write(b"name: nul\nimage: countdigits\n\nsteps:\n  - delay: \x001ms\n")
big_image = os.path.join(work, "big.hex")
with open(big_image, "wb") as f:
    f.truncate(300 << 20)  # sparse: costs no disk

F = lambda name: os.path.join(fx, name)  # noqa: E731
cli_pass = os.path.join(here, "..", "e2e", "cli", "pass.yaml")
cases = [
    # (arguments, exit code, pattern the one-line message must match)
    (["test", F("alias_bomb.yaml")], 2, r"alias_bomb\.yaml:8: more than 100000 nodes"),
    (["test", F("alias_cycle.yaml")], 2, r"alias_cycle\.yaml:5: alias \*s inside the node it names"),
    (["test", F("too_deep.yaml")], 2, r"too_deep\.yaml:3: nesting deeper than 64 levels"),
    (["test", F("dup_image.yaml")], 2, r"dup_image\.yaml:5: duplicate key 'image' \(first on line 2\)"),
    (["test", F("dup_steps.yaml")], 2, r"dup_steps\.yaml:4: duplicate key 'steps' \(first on line 2\)"),
    (["test", F("two_documents.yaml")], 2, r"two_documents\.yaml:4: a second YAML document"),
    (["test", F("set_third_entry.yaml")], 2, r"set_third_entry\.yaml:5: key3\.bounce: duration needs a unit"),
    (["test", F("bad_image.yaml")], 2, r"bad_image\.yaml:2: .*bad_record\.hex: line 2: bad checksum"),
    (["test", bad_utf8], 2, r"bad_utf8\.yaml:4: bad YAML: invalid"),
    (["test", nul], 2, r"nul\.yaml:5: bad YAML: control characters"),
    (["test", cli_pass, "--events", ""], 2, r"--events: empty file name"),
    (["test", cli_pass, "--seed", "007"], 2, r"--seed: no leading zeros"),
    (["run", "countdigits", "--for", "1ms", "--events", ""], 2, r"--events: empty file name"),
    (["run", "countdigits", "--for", "9300000s"], 2, r"--for: duration too long"),
    (["run", "countdigits", "--for", "1ms", "--seed", "18446744073709551616"], 2, r"--seed: out of range"),
    (["run", "countdigits", "--for", "1ms", "--seed", " 5"], 2, r"--seed: not a number"),
    (["run", "countdigits", "--for", "1ms", "--seed", "0xFFFFFFFFFFFFFFFF"], 0, None),
    (["run", "countdigits", "--for", "1ms", "--set", "ds18b20.bit_errors=1e19"], 2, r"ds18b20\.bit_errors: '1e19' is outside 0\.\.1000000000000"),
    (["run", "countdigits", "--for", "10ms", "--events", "/dev/full"], 2, r"cannot write events file /dev/full: No space left"),
    (["run", "countdigits", "--for", "10ms", "--vcd", "/dev/full", "--vcd-pins", "RB8"], 2, r"cannot write VCD file /dev/full: No space left"),
    (["test", cli_pass, "--events", "/dev/full"], 2, r"cannot write events file /dev/full: No space left"),
    (["run", big_image, "--for", "1ms"], 2, r"big\.hex: 314572800 bytes is too large for an image"),
]

for args, rc, pattern in cases:
    try:
        p = subprocess.run([vboard] + args, capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        report(False, "vboard %s" % " ".join(args), "no answer within 60 s")
        continue
    err = p.stderr.strip()
    problems = []
    if p.returncode != rc:
        problems.append("exit %d, expected %d" % (p.returncode, rc))
    if pattern and not re.search(pattern, err):
        problems.append("message does not match /%s/" % pattern)
    if rc and len(err.splitlines()) != 1:
        problems.append("message is not one line")
    report(not problems, "vboard %s -> %d" % (" ".join(repr(a) if a in ("", " 5") else a for a in args), rc),
           "; ".join(problems) + "\n  stderr: " + err[:400])

# Events to standard output when that is full.
with open("/dev/full", "w") as full:
    p = subprocess.run([vboard, "run", "countdigits", "--for", "10ms", "--events", "-"], stdout=full,
                       stderr=subprocess.PIPE, text=True, timeout=60)
report(p.returncode == 2 and "cannot write events file (standard output)" in p.stderr,
       "--events - to a full stdout -> 2", p.stderr)

# Endless stdin on the serial line: read as the line takes it, not all at once.
with open("/dev/zero", "rb") as zero:
    try:
        p = subprocess.run([vboard, "run", "countdigits", "--for", "200ms", "--uart", "stdio"], stdin=zero,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=60)
        report(p.returncode == 0, "--uart stdio < /dev/zero for 200ms -> 0", p.stderr)
    except subprocess.TimeoutExpired:
        report(False, "--uart stdio < /dev/zero for 200ms", "still reading stdin after 60 s")


def events_of(path):
    with open(path) as f:
        return [json.loads(line) for line in f]


# A guest faulting at one place without end: its first fault, then counts.
ev_path = os.path.join(work, "same_fault.jsonl")
p = subprocess.run([vboard, "run", same_fault, "--for", "30ms", "--events", ev_path], capture_output=True,
                   text=True, timeout=120)
ev = events_of(ev_path) if p.returncode == 0 else []
faults = [e for e in ev if e["type"] == "fault"]
repeats = [e for e in ev if e["type"] == "fault-repeat"]
total = len(faults) + sum(e["count"] for e in repeats)
report(p.returncode == 0 and len(faults) == 1 and faults[0]["exc"] == "AdEL" and faults[0]["badvaddr"] == 1
       and 2 <= len(repeats) <= 3 and all(e["epc"] == faults[0]["epc"] for e in repeats) and total > 10000,
       "one fault repeated %d times: %d events" % (total, len(ev)), p.stderr + " " + str(ev[:5]))

# A guest faulting at a new address each time: capped per window, every
# dropped fault counted. The i-th fault reads address 1 + 4i, so the first
# fault seen after a drop tells how many came before it.
ev_path = os.path.join(work, "new_faults.jsonl")
p = subprocess.run([vboard, "run", new_faults, "--for", "25ms", "--events", ev_path], capture_output=True,
                   text=True, timeout=120)
ev = events_of(ev_path) if p.returncode == 0 else []
seen = dropped = 0
problems = []
per_window = {}
capped = [e for e in ev if e["type"] == "events-capped"]
for e in ev:
    if e["type"] == "fault":
        if dropped and (e["badvaddr"] - 1) // 4 != seen + dropped:
            problems.append("fault %d after %d seen and %d dropped" % ((e["badvaddr"] - 1) // 4, seen, dropped))
        seen += 1
        w = e["t_ns"] // 10_000_000
        per_window[w] = per_window.get(w, 0) + 1
    elif e["type"] == "events-dropped" and e["of"] == "fault":
        dropped += e["count"]
if not capped or dropped == 0 or max(per_window.values(), default=0) > 5000:
    problems.append("capped %d times, %d dropped, most per window %d" %
                    (len(capped), dropped, max(per_window.values(), default=0)))
report(p.returncode == 0 and not problems, "new faults without end: %d seen, %d dropped and counted" % (seen, dropped),
       p.stderr + " " + "; ".join(problems[:5]))

sys.exit(1 if failed else 0)
