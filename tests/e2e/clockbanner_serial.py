#!/usr/bin/env python3
"""clockbanner's serial output byte for byte, as the terminal receives it.

  - quiet: nothing received: the first cycle is the four texts, each with
    CR LF CR LF; the second adds sixteen 0 bytes: one before line1, fifteen
    after its line ends. Each text goes out as one unbroken run of bytes,
    followed by a pause; the pauses are all alike.
  - abc: "abc" typed after the first cycle: the next cycle sends "a" before
    line1, then "b", "c" and thirteen 0 bytes after line1's line ends.
  - seventeen: seventeen bytes typed: the 17th overwrites position 0 and the
    cycle returns the ring in position order (Q, then B..P).
Also measured and printed: the banner cycle time and the quiet time after a line.
usage: clockbanner_serial.py VBOARD WORKDIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thermolog as tl  # noqa: E402

END = "\r\n\r\n"
TEXTS = ["www.korvanex.com", "korvanex tech co.,ltd", "Brindlemark V1", "Chat: korvanex01"]
FIRST = "".join(t + END for t in TEXTS)
BYTE_NS = 10 * 104_000  # one 8N1 character at 9615 baud


def cycle(ring):
    """A later cycle's bytes with the ring holding `ring` (16 characters)."""
    return ring[0] + TEXTS[0] + END + ring[1:] + "".join(t + END for t in TEXTS[1:])


def runs(timed):
    """Splits (t_ns, char) into runs of back-to-back characters."""
    out = []
    for t, c in timed:
        if out and t - out[-1][-1][0] < 1.5 * BYTE_NS:
            out[-1].append((t, c))
        else:
            out.append([(t, c)])
    return out


def scenarios():
    # The first cycle has gone by about 1.44 s, the second by about 2.2 s.
    yield "quiet", "3s", [("delay", "2400ms")]
    yield "abc", "3s", [("wait-uart", FIRST), ("write-uart", "abc"), ("delay", "1s")]
    yield "seventeen", "3s", [("wait-uart", FIRST), ("write-uart", "ABCDEFGHIJKLMNOPQ"), ("delay", "1s")]


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    jobs = []
    for name, limit, steps in scenarios():
        scen = os.path.join(work, "clockbanner_serial_%s.yaml" % name)
        log = os.path.join(work, "clockbanner_serial_%s.jsonl" % name)
        tl.yaml_scenario(scen, "clockbanner serial: " + name, "clockbanner", limit, {}, steps)
        jobs.append((name, tl.start([vboard, "test", scen, "--events", log]), log))
    f = tl.Failures()
    results = {}
    for name, p, log in jobs:
        rc, err = tl.finish(p, ok=(0, 1, 42))
        f.check(rc == 0, "%s: exit %d: %s" % (name, rc, err.strip()))
        results[name] = tl.events(log)

    for name, evs in results.items():
        for kind in ("uart-error", "uart-lost", "fault", "warning"):
            bad = tl.of_type(evs, kind)
            f.check(not bad, "%s: %d %s events, first %s" % (name, len(bad), kind, bad[:1]))

    quiet = results["quiet"]
    text = tl.uart_text(quiet)
    two = FIRST + cycle("\0" * 16)
    f.check(text.startswith(two), "quiet: first two cycles %r" % text[:len(two) + 20])
    # The runs of the first cycle: each text with its line ends, in one go.
    first_runs = runs(tl.uart_bytes(quiet))[:5]
    f.check(["".join(c for _, c in r) for r in first_runs[:4]] == [t + END for t in TEXTS],
            "quiet: first cycle in runs %r" % ["".join(c for _, c in r) for r in first_runs])
    if len(first_runs) == 5:
        gaps = [first_runs[k + 1][0][0] - first_runs[k][-1][0] for k in range(4)]
        f.check(max(gaps) - min(gaps) < 1_000_000 and min(gaps) > 100_000_000,
                "quiet: pauses after the lines %s ns" % gaps)
        # The second cycle starts with RxBuffer[0] straight before line1.
        second = first_runs[4]
        f.check("".join(c for _, c in second).startswith("\0" + TEXTS[0]),
                "quiet: second cycle starts %r" % "".join(c for _, c in second)[:20])
        period = first_runs[4][0][0] - first_runs[0][0][0]
        print("banner cycle (first to second): %.2f ms; the line is quiet %.2f ms after each text"
              % (period / 1e6, (gaps[0] - BYTE_NS) / 1e6))
    # The burst of fifteen comes after line1's line ends, during its pause,
    # one byte after the other as each has fully left.
    start = len(FIRST) + 1 + len(TEXTS[0]) + len(END)
    burst = tl.uart_bytes(quiet)[start:start + 15]
    steps = [b[0] - a[0] for a, b in zip(burst, burst[1:])]
    f.check(len(burst) == 15 and all(c == "\0" for _, c in burst)
            and all(BYTE_NS <= s < BYTE_NS + 100_000 for s in steps),
            "quiet: burst %r spaced %s ns" % ("".join(c for _, c in burst), steps[:4]))

    for name, ring in (("abc", "abc" + "\0" * 13), ("seventeen", "QBCDEFGHIJKLMNOP")):
        text = tl.uart_text(results[name])
        want = FIRST + cycle(ring)
        f.check(text.startswith(want), "%s: %r" % (name, text[len(FIRST):len(want) + 10]))
    return f.report("clockbanner_serial")


if __name__ == "__main__":
    sys.exit(main())
