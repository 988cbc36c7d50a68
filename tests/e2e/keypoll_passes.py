#!/usr/bin/env python3
"""keypoll pass by pass. A pass polls the four keys, then toggles RE7 and
waits Delay_xmS(80) (about 40 ms), so every RE7 change the LED row shows
marks one pass, and an LED a key toggles changes in the same pass (a few
microseconds earlier, the same picture for the eye). The keys change in the
middle of a pass's wait, so the next pass is the first to see them.

  - held12: input 0 held for 12 passes toggles RE0 on the 5th and 10th; its
    count is then 2, so after 5 passes up it takes 3 more pressed passes;
  - gaps: input 1 low for 3 passes, high for 10, low for 2 toggles RE1 on
    the last of those;
  - all4: all four inputs low on the same passes advance together;
  - idle (VCD): with no input only RE7 changes after the start-up blink,
    once a pass; RE4-RE6 and RE8-RE9 (LATE bits 8 up) never change.
usage: keypoll_passes.py VBOARD WORKDIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thermolog as tl  # noqa: E402
import vcdscan  # noqa: E402

KEYS = ["RB2", "RB3", "RB6", "RB7"]
BLINK_NS = 6 * 600 * 505_000  # three blinks of 600 + 600 units


def scenario_steps(plan):
    """plan: [(keys pressed, passes)], keys changing 20 ms into a pass."""
    # Past the start-up blink (about 1.82 s), at a pass that lights RE7.
    steps = [("delay", "1900ms"), ("wait-pin", "RE7=0"), ("wait-pin", "RE7=1"), ("delay", "20ms")]
    level = 1
    pressed = set()
    for keys, n in plan:
        for k in sorted(pressed - set(keys)):
            steps.append(("release", k))
        for k in sorted(set(keys) - pressed):
            steps.append(("press", k))
        pressed = set(keys)
        for _ in range(n):
            level = 1 - level
            steps.append(("wait-pin", "RE7=%d" % level))
        steps.append(("delay", "20ms"))
    return steps


def pass_toggles(evs):
    """For the passes after the first key event: the pass number (1-based)
    at which each of LEDs 0-6 changed. The row is seen in 10 ms windows, so
    a key's toggle and the RE7 change of its pass (a few microseconds apart)
    may show in neighbouring pictures: a change belongs to the pass whose
    RE7 change is nearest."""
    t0 = min(e["t_ns"] for e in tl.of_type(evs, "key"))
    leds = tl.of_type(evs, "leds")
    marks, changes = [], {b: [] for b in range(7)}
    for prev, e in zip(leds, leds[1:]):
        if e["t_ns"] <= t0:
            continue
        diff = e["value"] ^ prev["value"]
        if diff & 0x80:
            marks.append(e["t_ns"])
        for b in range(7):
            if diff & (1 << b):
                changes[b].append(e["t_ns"])
    out = {}
    for b, ts in changes.items():
        out[b] = [1 + min(range(len(marks)), key=lambda k: abs(marks[k] - t)) for t in ts]
    return out, len(marks)


PLANS = {
    "held12": [(["RB2"], 12), ([], 5), (["RB2"], 3), ([], 2)],
    "gaps": [(["RB3"], 3), ([], 10), (["RB3"], 2), ([], 2)],
    "all4": [(KEYS, 5), ([], 2), (KEYS, 5), ([], 1)],
}


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    jobs = []
    for name, plan in PLANS.items():
        scen = os.path.join(work, "keypoll_%s.yaml" % name)
        log = os.path.join(work, "keypoll_%s.jsonl" % name)
        tl.yaml_scenario(scen, "keypoll: " + name, "keypoll", "5s", {}, scenario_steps(plan))
        jobs.append((name, tl.start([vboard, "test", scen, "--events", log]), log))
    vcd = os.path.join(work, "keypoll_idle.vcd")
    pins = ["RE%d" % i for i in range(10)]
    idle = tl.start([vboard, "run", "keypoll", "--for", "2500ms", "--vcd", vcd, "--vcd-pins", ",".join(pins)])
    f = tl.Failures()
    seen = {}
    for name, p, log in jobs:
        rc, err = tl.finish(p, ok=(0, 1, 42))
        f.check(rc == 0, "%s: exit %d: %s" % (name, rc, err.strip()))
        seen[name] = pass_toggles(tl.events(log))
    tl.finish(idle)

    # Expected pass numbers, counted from the first pass after the press.
    expected = {
        "held12": {0: [5, 10, 20]},       # 12 held; 5 up; the 3rd of 3 more
        "gaps": {1: [15]},                # 3 low, 10 high, the 2nd of 2 low
        "all4": {0: [5, 12], 1: [5, 12], 2: [5, 12], 3: [5, 12]},
    }
    for name, want in expected.items():
        got, n = seen[name]
        for b in range(7):
            f.check(got[b] == want.get(b, []), "%s: LED %d toggled on passes %s, expected %s"
                    % (name, b, got[b], want.get(b, [])))
        f.check(n >= max(max(v) for v in want.values()) + 1, "%s: only %d passes seen" % (name, n))

    _, changes, end = vcdscan.read_vcd(vcd)
    after = {p: [t for t, _ in changes[p] if t > BLINK_NS] for p in pins}
    f.check(all(not after[p] for p in pins if p != "RE7"),
            "idle: changes after the blink %s" % {p: len(v) for p, v in after.items() if v and p != "RE7"})
    re7 = after["RE7"]
    steps = [b - a for a, b in zip(re7, re7[1:])]
    f.check(len(re7) > 10 and max(steps) - min(steps) < 10_000,
            "idle: RE7 changes %d, pass lengths %s..%s ns" % (len(re7), min(steps or [0]), max(steps or [0])))
    if steps:
        print("keypoll pass: %.3f ms" % (sum(steps) / len(steps) / 1e6))
    return f.report("keypoll_passes")


if __name__ == "__main__":
    sys.exit(main())
