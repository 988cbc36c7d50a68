#!/usr/bin/env python3
"""bytekeeper when the EEPROM does not do its part: none on the bus, SDA or
SCL held low, a write-protected part holding other data, a part whose write
cycle outlasts the program's pause. The program never hangs: the display
loop starts when it does with a working part (every failed routine gives up
within its bound), a byte that was not read shows bars (0 3 - - - -) with
its LEDs off, and a byte the part did send shows what it sent.
usage: bytekeeper_faults.py VBOARD WORKDIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bklog as bk  # noqa: E402

STEPS = 4  # indices 0-3: byte 0 (single-byte routines) and three of the run
OLD = [0x11 * (i % 16) for i in range(16)]  # what the protected part holds


def run(vboard, work, name, sets, until_ms=2560 + 510 * STEPS):
    """The events of a run, and the VCD of RB5 and the bus."""
    evfile = os.path.join(work, "bytekeeper_%s.jsonl" % name)
    vcd = os.path.join(work, "bytekeeper_%s.vcd" % name)
    cmd = [vboard, "run", "bytekeeper", "--for", "%dms" % until_ms, "--events", evfile,
           "--vcd", vcd, "--vcd-pins", "RB5,RA2,RA3"]
    for s in sets:
        cmd += ["--set", s]
    bk.tl.run(cmd)
    return bk.tl.events(evfile), vcd


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    f = bk.tl.Failures()

    ref, ref_vcd = run(vboard, work, "reference", [])
    bk.display_steps(ref, [bk.step_text(i, bk.PATTERN[i]) for i in range(STEPS)], f)
    ref_loop = bk.pin_edges(ref_vcd, "RB5")[0]

    wp_file = os.path.join(work, "bytekeeper_wp.bin")
    with open(wp_file, "wb") as fh:
        fh.write(bytes(OLD) + b"\xff" * (8192 - 16))
    busy_file = os.path.join(work, "bytekeeper_busy.bin")
    if os.path.exists(busy_file):
        os.remove(busy_file)

    # (name, settings, what each of the first STEPS indices shows: a byte, or
    # None for one that was not read)
    cases = [
        ("absent", ["eeprom.present=0"], [None] * STEPS),
        ("sda-held", ["eeprom.stuck=sda"], [None] * STEPS),
        ("scl-held", ["eeprom.stuck=scl"], [None] * STEPS),
        ("protected", ["eeprom.wp=1", "eeprom.file=" + wp_file], OLD[:STEPS]),
        # The write of byte 0 takes 400 ms, the pause after it about 260 ms:
        # the read of byte 0 and the sequential write are refused while the
        # part is busy; by the sequential read it is done, and sends what
        # addresses 1-15 hold: erased bytes.
        ("busy", ["eeprom.write_ms=400", "eeprom.file=" + busy_file], [None] + [0xFF] * (STEPS - 1)),
    ]
    for name, sets, shown in cases:
        evs, vcd = run(vboard, work, name, sets)
        cf = bk.tl.Failures()
        times = bk.display_steps(evs, [bk.step_text(i, b) for i, b in enumerate(shown)], cf)
        for i, t in enumerate(times):
            want = 0 if shown[i] is None else shown[i]
            got = bk.leds_at(evs, t + 20_000_000)
            cf.check(got == want, "step %d: LEDs 0x%02X, expected 0x%02X" % (i, got, want))
        # The loop (RB5's first change) starts at most four routines times
        # two 2 ms bounds later than with a working part.
        edges = bk.pin_edges(vcd, "RB5")
        if cf.check(len(edges) >= STEPS, "RB5 changed %d times in %d steps" % (len(edges), STEPS)):
            late = (edges[0] - ref_loop) / 1e6
            cf.check(-5 < late < 18, "the loop started %.1f ms after the working part's" % late)
            print("%s: the loop started %+.1f ms from the working part's" % (name, late))
        if name in ("absent", "busy"):
            # A transfer that is not acknowledged waits out its bound, then
            # ends with a stop: about 2 ms from its start, never much more.
            long = [(b - a) / 1e6 for a, b in bk.transfers(vcd) if b - a > 1_000_000]
            cf.check(long and all(2.0 <= d < 2.5 for d in long), "unanswered transfers took %s ms" % long)
            print("%s: unanswered transfers took %s ms" % (name, ["%.3f" % d for d in long]))
        for item in cf.items:
            f.check(False, "%s: %s" % (name, item))

        if name == "protected":
            with open(wp_file, "rb") as fh:
                data = fh.read()
            f.check(list(data[:16]) == OLD and all(b == 0xFF for b in data[16:]),
                    "protected: the file changed: %s" % data[:16].hex())
            f.check(len(bk.tl.of_type(evs, "eeprom-write-protected")) == 2,
                    "protected: %d writes dropped" % len(bk.tl.of_type(evs, "eeprom-write-protected")))
        if name == "busy":
            with open(busy_file, "rb") as fh:
                data = fh.read()
            f.check(data[0] == 0x80 and all(b == 0xFF for b in data[1:]), "busy: file %s" % data[:16].hex())
            f.check(len(bk.tl.of_type(evs, "eeprom-busy")) >= 2, "busy: no NACKed control bytes")
        if name.endswith("held"):
            f.check(bk.tl.of_type(evs, "i2c-bus-collision"), "%s: no bus collision" % name)
    return f.report("bytekeeper_faults")


if __name__ == "__main__":
    sys.exit(main())
