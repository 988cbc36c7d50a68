"""Helpers for the bytekeeper end-to-end scripts: the pattern the image
writes, the display steps it shows, the LED row and RB5 over time.
Standard library only."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thermolog as tl  # noqa: E402,F401  (run, events, Failures)
import vcdscan  # noqa: E402

PATTERN = [0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01,
           0xAA, 0x55, 0xAA, 0xF0, 0x0F, 0xC3, 0x5D, 0xFF]
GLYPHS = "0123456789AbCdEF"


def step_text(index, byte):
    """What the display shows for one step: the index in decimal, two bars,
    the byte in hexadecimal, or two more bars for a byte that was not read."""
    shown = "--" if byte is None else GLYPHS[byte >> 4] + GLYPHS[byte & 15]
    return "%d%d--%s" % (index // 10, index % 10, shown)


def display_steps(evs, expected, f):
    """Checks that the display events show the texts of `expected` in order,
    one after the other, with nothing between two of them but a mix of the
    two (a frame in which the application rewrote some positions). Returns
    the time of each step reached."""
    shown = [(e["t_ns"], e["text"]) for e in evs if e["type"] == "display"]
    # Everything before the first step is the initial six bars.
    k = 0
    while k < len(shown) and shown[k][1] != expected[0]:
        f.check(shown[k][1] == "------", "before the first step the display showed %r" % shown[k][1])
        k += 1
    times, step = [], 0
    for t, text in shown[k:]:
        if step < len(expected) and text == expected[step]:
            times.append(t)
            step += 1
            continue
        prev = expected[step - 1] if step else expected[0]
        nxt = expected[step] if step < len(expected) else prev
        mixed = all(c in (a, b) for c, a, b in zip(text, prev, nxt))
        f.check(mixed, "after %r the display showed %r (next step %r)" % (prev, text, nxt))
    f.check(step == len(expected), "steps seen: %d of %d; last %r" % (
        step, len(expected), expected[step - 1] if step else None))
    return times


def leds_at(evs, t):
    value = 0
    for e in evs:
        if e["type"] == "leds" and e["t_ns"] <= t:
            value = e["value"]
    return value


def pin_edges(vcd, pin):
    _, changes, _ = vcdscan.read_vcd(vcd)
    ch = changes[pin]
    return [t for (t, v), (_, prev) in zip(ch[1:], ch[:-1]) if v != prev]


def transfers(vcd, scl="RA2", sda="RA3"):
    """(start, stop) times of the bus transfers in a VCD: from a start
    condition (SDA falling while SCL is high) to the next stop (SDA rising
    while SCL is high); repeated starts stay inside their transfer."""
    sig = vcdscan.Signals(vcd)
    out, begun, level = [], None, {}
    for t, st in sig.timeline({sda}):
        if st.get(scl) != 1:
            continue
        if st[sda] == 0 and begun is None:
            begun = t
        elif st[sda] == 1 and begun is not None:
            out.append((begun, t))
            begun = None
    return out
