#!/usr/bin/env python3
"""pinwatch: the heartbeat with no input, and many presses at random phases
against the main loop, with the keys bouncing.

  - idle (VCD): after the start-up blink RE2 and RE3 stay dark and RB5
    toggles once a pass, every pass alike;
  - random (seeds 1, 2, 3; key bounce up to 1 ms): 16 presses of RB2, RB3 or
    both, each at a random moment of a pass with both LEDs dark, held for a
    random time (up to two passes): every press lights its crossed LED (the
    scenario waits for it: a press that lit nothing ends in the time limit),
    the other LED stays dark, no LED but RE2/RE3 changes and the heartbeat
    goes on.
usage: pinwatch_presses.py VBOARD WORKDIR
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thermolog as tl  # noqa: E402
import vcdscan  # noqa: E402

BLINK_NS = 1_320_000_000  # 800 + 800 + 800 + 200 units of about 0.505 ms
LED_OF = {"RB2": "RE3", "RB3": "RE2"}
PRESSES = 16


def random_steps(rng):
    steps = [("delay", "1400ms")]
    plan = []
    for _ in range(PRESSES):
        keys = rng.choice([["RB2"], ["RB3"], ["RB2", "RB3"]])
        steps += [("wait-pin", "RE2=0"), ("wait-pin", "RE3=0"), ("delay", "%dus" % rng.randrange(1, 400_000))]
        steps += [("press", k) for k in keys]
        steps += [("wait-pin", LED_OF[k] + "=1") for k in keys]
        for k in sorted(set(LED_OF) - set(keys)):
            steps.append(("expect-pin", LED_OF[k] + "=0"))
        steps += [("delay", "%dus" % rng.randrange(2_000, 800_000))]
        steps += [("release", k) for k in keys]
        steps += [("delay", "3ms")]
        plan.append(keys)
    return steps, plan


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    vcd = os.path.join(work, "pinwatch_idle.vcd")
    jobs = [("idle", tl.start([vboard, "run", "pinwatch", "--for", "3s", "--vcd", vcd,
                                "--vcd-pins", "RE2,RE3,RB5"]), None)]
    for seed in (1, 2, 3):
        steps, _ = random_steps(random.Random(seed))
        scen = os.path.join(work, "pinwatch_random_%d.yaml" % seed)
        log = os.path.join(work, "pinwatch_random_%d.jsonl" % seed)
        tl.yaml_scenario(scen, "pinwatch: random presses, seed %d" % seed, "pinwatch", "30s",
                         {"key1.bounce": "1ms", "key2.bounce": "1ms"}, steps, seed=seed)
        jobs.append(("random %d" % seed, tl.start([vboard, "test", scen, "--events", log]), log))
    f = tl.Failures()
    for name, p, log in jobs:
        rc, err = tl.finish(p, ok=(0, 1, 42))
        f.check(rc == 0, "%s: exit %d: %s" % (name, rc, err.strip()))
        if log:
            evs = tl.events(log)
            presses = [e for e in tl.of_type(evs, "key") if e["pressed"]]
            f.check(len(presses) >= PRESSES, "%s: %d presses" % (name, len(presses)))
            late = [e["value"] for e in tl.of_type(evs, "leds") if e["t_ns"] > BLINK_NS]
            f.check(all(v & ~0x0C == 0 for v in late), "%s: LEDs other than RE2/RE3 %s" % (name, late))
            f.check(not tl.of_type(evs, "fault"), "%s: faults" % name)

    _, changes, _ = vcdscan.read_vcd(vcd)
    for pin in ("RE2", "RE3"):
        lit = [t for t, v in changes[pin] if t > BLINK_NS and v == 1]
        f.check(not lit, "idle: %s lit at %s" % (pin, lit[:3]))
    beats = [t for t, _ in changes["RB5"] if t > 0]
    steps = [b - a for a, b in zip(beats, beats[1:])]
    f.check(len(beats) >= 4 and max(steps) - min(steps) < 10_000,
            "idle: RB5 toggles %d, pass lengths %s" % (len(beats), steps))
    if steps:
        print("pinwatch pass: %.3f ms" % (sum(steps) / len(steps) / 1e6))
    return f.report("pinwatch_presses")


if __name__ == "__main__":
    sys.exit(main())
