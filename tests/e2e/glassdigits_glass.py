#!/usr/bin/env python3
"""glassdigits on vboard with the HT1621 model: what the glass shows, and the
three-wire bus as a logic analyser reads it from a VCD (ht1621bus.py, which
does not use the model).

  - counting: with the controller's RAM blank at power-up, the glass first
    shows six dashes, at once (within one frame time) the symbol and 0 0 0 0 0,
    then one more per pass at a steady pass time; no timing or protocol event;
  - the bus: the three set-up commands (SYS EN, LCD ON, BIAS 1/3 4 commons)
    as 12-clock frames with mode 100 and a ninth bit 0, then 57-clock write
    frames (mode 101, address 8) carrying the symbol and the digit codes of
    the glass's table; after every frame CS and WR are high and DATA holds the
    frame's last bit; every WR and CS phase meets the data sheet's minimum;
  - the same bus checks for glassdigits_80mhz (the program at 80 MHz SYSCLK),
    whose waits must keep the phases at a faster clock;
  - power-up garbage: with RAM left random (seeded) whatever the glass shows
    before the first write frame, the first picture after it is six dashes.
usage: glassdigits_glass.py VBOARD WORKDIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ht1621bus  # noqa: E402
import thermolog as tl  # noqa: E402

# The glass's segment codes (bit 7 d, 6 e, 5 g, 4 f, 3 extra, 2 c, 1 b, 0 a)
# and the symbol of position 0, as the driver's table gives them.
SEGCODE = [0xD7, 0x06, 0xE3, 0xA7, 0x36, 0xB5, 0xF5, 0x07, 0xF7, 0xB7, 0x77, 0xF4, 0xD1, 0xE6, 0xF1, 0x71]
SYMBOL = 0xD0
DASH = 0x20


def bits_of(value, n):
    return [(value >> i) & 1 for i in range(n - 1, -1, -1)]


def command_frame(code):
    return [1, 0, 0] + bits_of(code, 8) + [0]


def write_frame(codes):
    out = [1, 0, 1] + bits_of(8, 6)
    for c in codes:
        out += bits_of(c, 8)
    return out


def count_codes(n):
    return [SYMBOL, SEGCODE[n // 10000], SEGCODE[n % 10000 // 1000], SEGCODE[n % 1000 // 100],
            SEGCODE[n % 100 // 10], SEGCODE[n % 10]]


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    f = tl.Failures()

    log = os.path.join(work, "glassdigits_glass.jsonl")
    vcd = os.path.join(work, "glassdigits_glass.vcd")
    blank = tl.start([vboard, "run", "glassdigits", "--for", "480ms", "--set", "glass.ram=0", "--events", log,
                      "--vcd", vcd, "--vcd-pins", "RD9,RD10,RD11"])
    log_r = os.path.join(work, "glassdigits_glass_random.jsonl")
    rnd = tl.start([vboard, "run", "glassdigits", "--for", "5ms", "--seed", "3", "--events", log_r])
    tl.finish(blank)
    tl.finish(rnd)
    log80 = os.path.join(work, "glassdigits_glass_80.jsonl")
    vcd80 = os.path.join(work, "glassdigits_glass_80.vcd")
    tl.finish(tl.start([vboard, "run", "glassdigits_80mhz", "--for", "5ms", "--set", "glass.ram=0", "--events",
                        log80, "--vcd", vcd80, "--vcd-pins", "RD9,RD10,RD11"]))

    # --- what the glass shows ------------------------------------------------
    evs = tl.events(log)
    shown = [(e["t_ns"], e["text"], e["codes"]) for e in tl.of_type(evs, "lcd", device="glass")]
    texts = [t for _, t, _ in shown]
    f.check(texts == ["------", "L00000", "L00001", "L00002", "L00003"], "glass showed %s" % texts)
    if len(shown) >= 5:
        f.check(shown[1][0] - shown[0][0] < 2_000_000,
                "the count replaced the dashes only after %d ns" % (shown[1][0] - shown[0][0]))
        passes = [shown[k + 1][0] - shown[k][0] for k in range(1, 4)]
        f.check(max(passes) - min(passes) < 1_000_000 and min(passes) > 50_000_000,
                "pass times %s ns are not one steady pass" % passes)
        f.check(shown[1][2] == count_codes(0) and shown[4][2] == count_codes(3),
                "codes %s / %s" % (shown[1][2], shown[4][2]))
    bad = tl.of_type(evs, "ht1621-timing") + tl.of_type(evs, "ht1621-protocol")
    f.check(not bad, "%d HT1621 timing/protocol events, first %s" % (len(bad), bad[:1]))

    # --- the bus, measured from the nets ---------------------------------------
    phases, frames = ht1621bus.analyse(vcd)
    viol = ht1621bus.violations(phases)
    f.check(not viol, "phases below the data sheet's minimum: %s" % {k: v[:3] for k, v in viol.items()})
    for name in ("wr-low", "wr-high", "cs-setup", "cs-hold", "cs-high", "data-setup", "data-hold"):
        f.check(phases[name], "no %s phase measured, so nothing was checked" % name)
    want = [command_frame(0x01), command_frame(0x03), command_frame(0x29), write_frame([DASH] * 6)]
    want += [write_frame(count_codes(n)) for n in range(4)]
    got = [fr["bits"] for fr in frames]
    f.check(got == want, "frames on the bus:\n  %s\nexpected\n  %s" % (got, want))
    for k, fr in enumerate(frames):
        f.check(fr["after"] == (1, 1, fr["bits"][-1]),
                "after frame %d: CS, WR, DATA = %s, last bit %d" % (k, fr["after"], fr["bits"][-1]))
    print("measured (ns): " + ", ".join("%s %d..%d" % (k, min(v), max(v)) for k, v in phases.items() if v))

    # --- the same at 80 MHz ---------------------------------------------------------
    phases80, frames80 = ht1621bus.analyse(vcd80)
    viol = ht1621bus.violations(phases80)
    f.check(not viol, "80 MHz: phases below the minimum: %s" % {k: v[:3] for k, v in viol.items()})
    f.check([fr["bits"] for fr in frames80] == want[:5], "80 MHz: frames %s" % [len(fr["bits"]) for fr in frames80])
    ev80 = tl.events(log80)
    f.check([e["text"] for e in tl.of_type(ev80, "lcd")] == ["------", "L00000"],
            "80 MHz: glass showed %s" % [e["text"] for e in tl.of_type(ev80, "lcd")])
    f.check(not tl.of_type(ev80, "ht1621-timing"), "80 MHz: %s" % tl.of_type(ev80, "ht1621-timing")[:2])
    print("measured at 80 MHz (ns): " + ", ".join("%s %d..%d" % (k, min(v), max(v)) for k, v in phases80.items() if v))

    # --- random power-up RAM -----------------------------------------------------
    evr = tl.events(log_r)
    first_write = next((e["t_ns"] for e in tl.of_type(evr, "ht1621", what="write")), None)
    f.check(first_write is not None, "random RAM run: no write frame")
    after = [e["text"] for e in tl.of_type(evr, "lcd") if first_write is not None and e["t_ns"] >= first_write]
    f.check(after[:2] == ["------", "L00000"], "random RAM run: after the first write the glass showed %s" % after)
    return f.report("glassdigits_glass")


if __name__ == "__main__":
    sys.exit(main())
