#!/usr/bin/env python3
"""countdigits on vboard, checked on the pins as a logic analyser sees them.

Runs the image with a VCD of the segment lines, the digit selects, RB5 and
RD8, and checks the display scan of the Timer1 interrupt:
  - after the first tick exactly one digit is selected at any time, except
    for the few microseconds of the select sequence;
  - the selects take the digits in turn, 0 1 2 3 4 5 0 ..., starting at 0;
  - RB5 and RD8 (other bits of LATB and LATD) never change once set up;
  - the leftmost digit always shows SegCode[0]; no slot shows the dash (the
    initial buffer) nor a code outside SegCode; positions 2..5 are decimal;
  - the first frame shows 0 0 0 0 0 0;
  - the count: a pass lasts longer than a frame, so digit 5 (ones) read at
    its slots never skips a value; digit 4 (tens) advances by 0 or 1 at a
    time, and whenever it advances digit 5 has just wrapped.
usage: countdigits_scan.py VBOARD WORKDIR
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vcdscan  # noqa: E402

SEGCODE = [0xC0, 0xF9, 0xA4, 0xB0, 0x99, 0x92, 0x82, 0xF8, 0x80, 0x90, 0x88, 0x83, 0xC6, 0xA1, 0x86, 0x8E]

failures = []


def check(cond, msg):
    if not cond:
        failures.append(msg)


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    vcd = os.path.join(work, "countdigits_scan.vcd")
    pins = ",".join(vcdscan.SEGS + ["RD8", "RB5"] + vcdscan.SELS)
    subprocess.run([vboard, "run", "countdigits", "--for", "1500ms", "--vcd", vcd, "--vcd-pins", pins], check=True)
    sig = vcdscan.Signals(vcd)
    slots, odd = vcdscan.slots(sig)
    check(len(slots) > 300, "only %d scan slots in 1.5 s" % len(slots))
    first = slots[0][0]
    print("first slot at %.3f ms; %d slots" % (first / 1e6, len(slots)))

    # Exactly one select low, but for the select sequence of each tick.
    long_odd = [(a, b, s) for a, b, s in odd if a >= first and b - a > 20_000 and b < sig.end]
    check(not long_odd, "other than one digit selected for long: %s" % long_odd[:3])

    # RB5 and RD8: set up once, then untouched.
    for pin in ("RB5", "RD8"):
        late = [(t, v) for t, v in sig.changes[pin] if t >= first]
        check(not late, "%s changed during the scan: %s" % (pin, late[:3]))

    # Digits in turn, starting at the leftmost.
    check(slots[0][2] == 0, "the first slot is digit %d" % slots[0][2])
    for k in range(1, len(slots)):
        if slots[k][2] != (slots[k - 1][2] + 1) % 6:
            check(False, "digit %d follows digit %d at %d ns" % (slots[k][2], slots[k - 1][2], slots[k][0]))
            break

    # Codes.
    for s0, _, d, code in slots:
        if code == 0xBF:
            check(False, "a dash on digit %d at %d ns" % (d, s0))
            break
        allowed = SEGCODE if d == 1 else SEGCODE[:10]
        if d == 0 and code != SEGCODE[0] or code not in allowed:
            check(False, "digit %d shows 0x%02X at %d ns" % (d, code, s0))
            break

    first_frame = [c for _, _, _, c in slots[:6]]
    print("first frame:", " ".join("%02X" % c for c in first_frame))
    check(first_frame == [SEGCODE[0]] * 6, "first frame: %s" % first_frame)

    # The count across frames.
    value = {c: i for i, c in enumerate(SEGCODE)}
    tens = [(s0, value[c]) for s0, _, d, c in slots if d == 4 and c in value]
    ones = [(s0, value[c]) for s0, _, d, c in slots if d == 5 and c in value]
    for (t0, a), (t1, b) in zip(ones, ones[1:]):
        if (b - a) % 10 not in (0, 1):
            check(False, "ones digit jumps from %d to %d at %d ns" % (a, b, t1))
            break
    advances = 0
    for (t0, a), (t1, b) in zip(tens, tens[1:]):
        step = (b - a) % 10
        check(step in (0, 1), "tens digit jumps from %d to %d at %d ns" % (a, b, t1))
        if step == 1:
            advances += 1
            # the ones digit read just before and just after the carry
            before = [v for t, v in ones if t < t1][-1:]
            after = [v for t, v in ones if t > t1][:1]
            check(before and before[0] >= 7 or after and after[0] <= 2,
                  "tens advance at %d ns without the ones wrapping (%s, %s)" % (t1, before, after))
    check(advances >= 3, "the tens digit advanced only %d times in 1.5 s" % advances)
    print("tens digit advanced %d times" % advances)

    if failures:
        for f in failures:
            print("FAIL:", f)
        sys.exit(1)
    print("ok")


main()
