#!/usr/bin/env python3
"""thermoscope readings across its forms, one scenario run with the sensor's
temperature changed at run time.

The first value is set before the run; each next one is set the moment the
display shows the previous one (during that pass's line, before the next
Convert T). Checked from the events:
  - the serial lines are exactly the table's figures, in order, each once,
    the first one included (never the sensor's power-up 85.0), with nothing
    else on the line;
  - the display goes from the start-up dashes through exactly the table's
    texts, in order; between two of them it may show, for less than the
    eye's window of 26 ms, a picture whose every position is the old or the
    new glyph (the scan takes the digits to the new buffer one by one, one
    per 4 ms tick); no other picture (85.0, a stray digit) is ever seen;
  - a change shows within one pass after the next conversion: the new
    display comes after the end of the first conversion that started after
    the change, and before the next Convert T;
  - no one-wire timing violation, bus contention, lost or bad UART byte.
usage: thermoscope_readings.py VBOARD WORKDIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thermolog as tl  # noqa: E402

# temp_c, what the display shows, the figures of the line, the sensor's raw
# register (12 bits, 1/16 degC)
TABLE = [
    (25.5, "tP-25.5", "25.5", 0x0198),
    (0.0, "tP-00.0", "00.0", 0x0000),
    (5.0, "tP-05.0", "05.0", 0x0050),
    (99.9375, "tP-99.9", "99.9", 0x063F),   # fifteen sixteenths: 9 tenths
    (99.9, "tP-99.8", "99.8", 0x063E),      # measured as 99.875, rounded down
    (125.0, "tP125.0", "125.0", 0x07D0),
    (-0.5, "t--00.5", "-00.5", 0xFFF8),
    (-10.125, "t--10.1", "-10.1", 0xFF5E),
    (-55.0, "t--55.0", "-55.0", 0xFC90),
]


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    scen = os.path.join(work, "thermoscope_readings.yaml")
    log = os.path.join(work, "thermoscope_readings.jsonl")
    steps = []
    for i, (temp, dpy, fig, _) in enumerate(TABLE):
        if i:
            steps.append(("set", {"ds18b20.temp_c": temp}))
        steps.append(("wait-uart", tl.LABEL + fig + tl.LINE_END))
        steps.append(("wait-display", dpy))
    # About 2.4 s to the first reading, then one pass (~1.3 s) per value.
    tl.yaml_scenario(scen, "thermoscope readings", "thermoscope", "%ds" % (4 + 1.5 * len(TABLE)),
                     {"ds18b20.temp_c": TABLE[0][0]}, steps)
    rc, err = tl.run([vboard, "test", scen, "--events", log], ok=(0, 1, 42))
    f = tl.Failures()
    f.check(rc == 0, "scenario: exit %d: %s" % (rc, err.strip()))
    evs = tl.events(log)

    figures, rest = tl.reading_lines(tl.uart_text(evs))
    f.check(figures == [fig for _, _, fig, _ in TABLE], "lines %s, expected %s" % (figures, [r[2] for r in TABLE]))
    f.check(rest == "", "other bytes on the line: %r" % rest)

    shown = tl.display_texts(evs)
    expected = ["------"] + [d for _, d, _, _ in TABLE]
    steady = []
    for k, (t, text) in enumerate(shown):
        if text in expected:
            steady.append(text)
            continue
        old = steady[-1] if steady else ""
        new = expected[expected.index(old) + 1] if old in expected[:-1] else ""
        until = shown[k + 1][0] if k + 1 < len(shown) else None
        f.check(tl.is_mix(text, old, new) and until is not None and until - t < 26_000_000,
                "display showed %r at %.3f s (until %s) between %r and %r"
                % (text, t / 1e9, "%.3f s" % (until / 1e9) if until else "the end", old, new))
    f.check(steady == expected, "display showed %s, expected %s" % (steady, expected))

    # Timing of each change.
    converts = [e["t_ns"] for e in tl.of_type(evs, "onewire", what="function", cmd=0x44)]
    done = tl.of_type(evs, "onewire", what="convert-done")
    for i in range(1, len(TABLE)):
        prev_t = next((t for t, x in shown if x == TABLE[i - 1][1]), None)
        new_t = next((t for t, x in shown if x == TABLE[i][1]), None)
        if not f.check(prev_t is not None and new_t is not None, "%s: not shown" % TABLE[i][1]):
            continue
        # The value was set at prev_t: the first conversion started after it.
        start = next((t for t in converts if t > prev_t), None)
        end = next((e for e in done if start is not None and e["t_ns"] > start), None)
        if not f.check(end is not None, "%s: no conversion after the change" % TABLE[i][1]):
            continue
        f.check(end["raw"] == TABLE[i][3], "%s: conversion gave raw 0x%04X, expected 0x%04X"
                % (TABLE[i][1], end["raw"], TABLE[i][3]))
        following = next((t for t in converts if t > end["t_ns"]), None)
        f.check(end["t_ns"] < new_t and (following is None or new_t < following),
                "%s shown at %.3f s: the conversion after the change ended at %.3f s, the next one starts at %s"
                % (TABLE[i][1], new_t / 1e9, end["t_ns"] / 1e9,
                   "%.3f s" % (following / 1e9) if following else "-"))

    for kind in ("onewire-timing", "contention", "uart-lost", "uart-error"):
        bad = tl.of_type(evs, kind)
        f.check(not bad, "%d %s events, first %s" % (len(bad), kind, bad[:1]))
    return f.report("thermoscope_readings")


if __name__ == "__main__":
    sys.exit(main())
