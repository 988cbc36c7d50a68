#!/usr/bin/env python3
"""bytekeeper on vboard with its 24LC64: after the start-up blink the
display steps through the pattern, 0 0 - - 8 0, 0 1 - - 4 0, ... 1 5 - - F F,
then 0 0 - - 8 0 again; the LEDs carry the byte shown, RB5 changes level at
every step, and the EEPROM's contents file holds the pattern at addresses
0-15 and nothing else. Also prints the time from reset to the first byte.
usage: bytekeeper_pattern.py VBOARD WORKDIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bklog as bk  # noqa: E402


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    image = os.path.join(work, "bytekeeper_pattern.bin")
    evfile = os.path.join(work, "bytekeeper_pattern.jsonl")
    vcd = os.path.join(work, "bytekeeper_pattern.vcd")
    if os.path.exists(image):
        os.remove(image)
    # 17 steps: the pattern and the first byte again (~0.5 s a step).
    bk.tl.run([vboard, "run", "bytekeeper", "--for", "11200ms", "--events", evfile,
               "--set", "eeprom.file=" + image, "--vcd", vcd, "--vcd-pins", "RB5"])
    evs = bk.tl.events(evfile)
    f = bk.tl.Failures()

    expected = [bk.step_text(i % 16, bk.PATTERN[i % 16]) for i in range(17)]
    times = bk.display_steps(evs, expected, f)
    if times:
        print("first byte shown %.3f s after reset" % (times[0] / 1e9))

    # LEDs: the byte of each step, seen within the LED row's 10 ms windows.
    for i, t in enumerate(times):
        want = bk.PATTERN[i % 16]
        got = bk.leds_at(evs, t + 20_000_000)
        f.check(got == want, "step %d: LEDs 0x%02X, byte 0x%02X" % (i, got, want))
    # The start-up blink: all eight LEDs on twice before the first step.
    on = [e["t_ns"] for e in evs if e["type"] == "leds" and e["value"] == 0xFF]
    f.check(len(on) >= 2 and times and on[1] < times[0], "blinks before the first step: %s" % on[:3])

    # RB5: one change of level per step, just before the display shows it.
    edges = bk.pin_edges(vcd, "RB5")
    f.check(len(edges) == len(times), "RB5 changed %d times for %d steps" % (len(edges), len(times)))
    for i, (e, t) in enumerate(zip(edges, times)):
        f.check(0 <= t - e <= 60_000_000, "step %d: RB5 at %.3f s, display at %.3f s" % (i, e / 1e9, t / 1e9))

    # The contents file: the pattern at 0-15, erased everywhere else.
    with open(image, "rb") as fh:
        data = fh.read()
    f.check(len(data) == 8192, "file size %d" % len(data))
    f.check(list(data[:16]) == bk.PATTERN, "file 0-15: %s" % data[:16].hex())
    f.check(all(b == 0xFF for b in data[16:]), "file changed beyond address 15")
    f.check(not bk.tl.of_type(evs, "i2c-timing"), "timing events: %s" % bk.tl.of_type(evs, "i2c-timing")[:2])
    return f.report("bytekeeper_pattern")


if __name__ == "__main__":
    sys.exit(main())
