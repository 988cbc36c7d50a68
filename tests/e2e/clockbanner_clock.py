#!/usr/bin/env python3
"""clockbanner's clocks, seen from outside: 80 MHz SYSCLK and 40 MHz PBCLK
from its own configuration words.

  - bit rate: on a VCD of U1TX every edge of the first text falls on a
    multiple of one bit time (within the instruction the change is seen at),
    and the bit time is 40 MHz / (16 x 260) = 104 us (9615 baud); sigrok's uart decoder at 9600 baud reads the first
    cycle's four texts, and the terminal (9600 baud) got them clean;
  - Delay_xmS: a unit, measured on the start-up blink (RE0 high for 1200
    units), is half as long as in a standard image at 40 MHz (keypoll's
    blink: 600 units).
Prints the bit rate and both units.
usage: clockbanner_clock.py VBOARD WORKDIR
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thermolog as tl  # noqa: E402
import vcdscan  # noqa: E402

END = "\r\n\r\n"
FIRST = "".join(t + END for t in ["www.korvanex.com", "korvanex tech co.,ltd", "Brindlemark V1",
                                  "Chat: korvanex01"])
BIT_NS = 104_000
JITTER_NS = 250


def first_high(vcd, pin):
    """Start and end of the first high pulse of `pin` after time 0."""
    _, changes, _ = vcdscan.read_vcd(vcd)
    edges = [(t, v) for t, v in changes[pin] if t > 0]
    rise = next(t for t, v in edges if v == 1)
    fall = next(t for t, v in edges if v == 0 and t > rise)
    return rise, fall


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    f = tl.Failures()
    cb_vcd = os.path.join(work, "clockbanner_clock.vcd")
    cb_log = os.path.join(work, "clockbanner_clock.jsonl")
    kp_vcd = os.path.join(work, "clockbanner_clock_keypoll.vcd")
    # The first cycle is out by about 1.44 s.
    jobs = [tl.start([vboard, "run", "clockbanner", "--for", "1500ms", "--events", cb_log,
                      "--vcd", cb_vcd, "--vcd-pins", "U1TX,RE0"]),
            tl.start([vboard, "run", "keypoll", "--for", "400ms", "--vcd", kp_vcd, "--vcd-pins", "RE0"])]
    for p in jobs:
        tl.finish(p)

    evs = tl.events(cb_log)
    f.check(tl.uart_text(evs) == FIRST, "terminal: %r" % tl.uart_text(evs)[:80])
    f.check(not tl.of_type(evs, "uart-error"), "terminal: errors %s" % tl.of_type(evs, "uart-error")[:2])

    _, changes, _ = vcdscan.read_vcd(cb_vcd)
    tx = [t for t, _ in changes["U1TX"] if t > 0]
    # The first text and its line ends leave back to back: every edge sits on
    # the bit grid that starts at the first start bit.
    text_edges = [t for t in tx if t - tx[0] < 20 * 10 * BIT_NS]
    # vboard hands pin changes over at instruction boundaries (100 ns here),
    # so an edge may come up to a couple of instructions late; the bit grid
    # itself must not drift.
    offsets = [(t - tx[0] + JITTER_NS) % BIT_NS - JITTER_NS for t in text_edges]
    f.check(len(text_edges) > 40 and all(abs(o) <= JITTER_NS for o in offsets),
            "U1TX edges off the 104 us grid: %s" % [o for o in offsets if abs(o) > JITTER_NS][:5])
    bits = round((text_edges[-1] - text_edges[0]) / BIT_NS)
    bit_ns = (text_edges[-1] - text_edges[0]) / bits
    f.check(abs(bit_ns - BIT_NS) < 2, "bit time over %d bits: %.1f ns" % (bits, bit_ns))
    print("bit time %.1f ns over %d bits: %.1f baud" % (bit_ns, bits, 1e9 / bit_ns))

    p = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=100", "-i", cb_vcd, "-P", "uart:rx=U1TX:baudrate=9600",
                        "-A", "uart=rx-data"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
    decoded = "".join(chr(int(line.split(":")[1].strip(), 16)) for line in p.stdout.splitlines()
                      if line.startswith("uart"))
    f.check(decoded == FIRST, "uart decoder read %r" % decoded[:80])

    rise, fall = first_high(cb_vcd, "RE0")
    unit80 = (fall - rise) / 1200
    rise, fall = first_high(kp_vcd, "RE0")
    unit40 = (fall - rise) / 600
    ratio = unit80 / unit40
    print("Delay_xmS unit: %.1f us at 80 MHz, %.1f us at 40 MHz (ratio %.3f)" % (unit80 / 1e3, unit40 / 1e3, ratio))
    f.check(0.47 < ratio < 0.51, "Delay_xmS unit ratio 80/40 MHz %.3f" % ratio)
    return f.report("clockbanner_clock")


if __name__ == "__main__":
    sys.exit(main())
