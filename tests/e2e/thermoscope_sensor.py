#!/usr/bin/env python3
"""thermoscope against the DS18B20 at the ends of its data sheet, and with the
faults that must never show as a temperature.

Timing cases (sensor at 25.5 degC): the sensor holds a read 0 only 15 us,
samples write slots at 15 us or at 60 us, answers the reset as early and
briefly (15 us wait, 60 us pulse) or as late and long (60 us, 240 us) as the
data sheet allows, and all worst cases together.
Each run must give the reading on the display and the line from the first
pass on, and the sensor model must report no slot outside its limits. The
worst cases together also run for several passes under other seeds: the
seed draws each conversion's length, which moves the later slots against
the display-scan and UART interrupts from pass to pass and run to run; and
the same program built for 80 MHz (clockbanner's words) runs the worst cases
too, since the driver must keep its timing at the USB image's clock.

Fault cases, each checked over the whole run: no sensor (presence never
comes), and read bits flipped (every 7th: the scratchpad's CRC fails). Every
line is "TpValue: --.-", the display shows the failed form, and no line and
no picture after the label carries a digit.
usage: thermoscope_sensor.py VBOARD WORKDIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thermolog as tl  # noqa: E402

GOOD = [
    ("typical", []),
    ("read0_hold_15us", ["ds18b20.read0_hold=15us"]),
    ("write_sample_15us", ["ds18b20.write_sample=15us"]),
    ("write_sample_60us", ["ds18b20.write_sample=60us"]),
    ("presence_early_short", ["ds18b20.presence_wait=15us", "ds18b20.presence_low=60us"]),
    ("presence_late_long", ["ds18b20.presence_wait=60us", "ds18b20.presence_low=240us"]),
    ("worst_together", ["ds18b20.read0_hold=15us", "ds18b20.write_sample=60us",
                        "ds18b20.presence_wait=60us", "ds18b20.presence_low=240us"]),
]
FAULTS = [
    ("no_sensor", ["ds18b20.present=0"]),
    ("bit_errors_every_7th", ["ds18b20.bit_errors=7"]),
]


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    runs = []
    # The first line comes at about 2.4 s; a failed pass lasts up to the
    # conversion wait's bound (about 1.2 s) plus the pause.
    runs = [(name, sets, "2600ms", True) for name, sets in GOOD]
    runs += [("worst_seed_%d" % seed, GOOD[-1][1] + ["seed=%d" % seed], "6s", True) for seed in (2, 3, 4)]
    runs += [("worst_80mhz", GOOD[-1][1] + ["image=thermoscope_80mhz"], "6s", True),
             ("read0_hold_15us_80mhz", ["ds18b20.read0_hold=15us", "image=thermoscope_80mhz"], "6s", True)]
    runs += [(name, sets, "6s", False) for name, sets in FAULTS]

    procs = []
    for name, sets, dur, _ in runs:
        log = os.path.join(work, "thermoscope_sensor_%s.jsonl" % name)
        image = next((s[6:] for s in sets if s.startswith("image=")), "thermoscope")
        cmd = [vboard, "run", image, "--for", dur, "--events", log,
               "--set", "ds18b20.temp_c=25.5"]
        for s in sets:
            if s.startswith("seed="):
                cmd += ["--seed", s[5:]]
            elif not s.startswith("image="):
                cmd += ["--set", s]
        procs.append((log, cmd))

    # Two at a time.
    f = tl.Failures()
    for k in range(0, len(procs), 2):
        batch = [tl.start(cmd) for _, cmd in procs[k:k + 2]]
        for p in batch:
            tl.finish(p)
    for (name, _, dur, good), (log, _) in zip(runs, procs):
        evs = tl.events(log)
        figures, rest = tl.reading_lines(tl.uart_text(evs))
        texts = [t for _, t in tl.display_texts(evs)]
        f.check(rest == "", "%s: other bytes on the line: %r" % (name, rest))
        if good:
            passes = 1 if dur == "2600ms" else 3
            f.check(len(figures) >= passes and set(figures) == {"25.5"}, "%s: lines %s" % (name, figures))
            f.check(texts[-1:] == ["tP-25.5"], "%s: display %s" % (name, texts))
            for kind in ("onewire-timing", "contention"):
                bad = tl.of_type(evs, kind)
                f.check(not bad, "%s: %d %s events, first %s" % (name, len(bad), kind, bad[:1]))
        else:
            f.check(len(figures) >= 2 and set(figures) == {"--.-"}, "%s: lines %s" % (name, figures))
            f.check(not any(ch.isdigit() for ch in tl.uart_text(evs)), "%s: a digit on the line" % name)
            numbered = [t for t in texts if tl.digits_after_label(t)]
            f.check(not numbered, "%s: the display showed %s" % (name, numbered))
            f.check(texts[-1:] == ["tP---.-"], "%s: display %s" % (name, texts))
    return f.report("thermoscope_sensor")


if __name__ == "__main__":
    sys.exit(main())
