#!/usr/bin/env python3
"""sectorlab on a card that works with its start-up (MMC, and a
standard-capacity v1 card that accepts CMD1), as a person and a disk tool see
it: one RD8 pulse as long as one step of the display loop (both are
Delay_xmS(200)), then 00--00, 01--01, ... FF--FF, 00--00 one step per pass,
RB5 changing every step, the LEDs carrying the index, and in the card's image
file the block pattern in sector 2 (bytes 1024-1535: 00 01 .. FF 00 FF FE ..
01) with sectors 0, 1 and 3 on untouched.
usage: sectorlab_card.py VBOARD WORKDIR
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thermolog as tl  # noqa: E402
import vcdscan  # noqa: E402

PATTERN = bytes(i if i < 256 else (512 - i) % 256 for i in range(512))
LEDS = ["RE%d" % k for k in range(8)]


def edges(changes, name, level):
    """Times at which the signal changes to `level` (not its initial value)."""
    out, prev = [], None
    for t, v in changes[name]:
        if prev is not None and v != prev and v == level:
            out.append(t)
        prev = v
    return out


def level_at(changes, name, t):
    v = None
    for tc, lv in changes[name]:
        if tc > t:
            break
        v = lv
    return v


def check_card(vboard, work, card, f):
    img = os.path.join(work, "sectorlab_%s.img" % card)
    rnd = random.Random(7)
    before = bytes(rnd.randrange(256) for _ in range(64 * 512))
    with open(img, "wb") as fh:
        fh.write(before)
    ev_path = os.path.join(work, "sectorlab_%s.jsonl" % card)
    vcd = os.path.join(work, "sectorlab_%s.vcd" % card)
    # Success pulse at about 1.24 s, then 257 steps of about 0.1 s.
    tl.run([vboard, "run", "sectorlab", "--for", "27800ms", "--set", "sd.type=" + card, "--set", "sd.image=" + img,
            "--events", ev_path, "--vcd", vcd, "--vcd-pins", ",".join(["RD8", "RB5"] + LEDS)])
    evs = tl.events(ev_path)
    what = "%s: " % card

    f.check([e["sector"] for e in tl.of_type(evs, "sd-write")] == [2], what + "sd-write events %s" % tl.of_type(evs, "sd-write"))
    f.check([e["sector"] for e in tl.of_type(evs, "sd-read")] == [2], what + "sd-read events %s" % tl.of_type(evs, "sd-read"))
    errors = tl.of_type(evs, "sd-error")
    # The read releases the card after 258 of the block's 514 bytes (and
    # the token): the card drops the rest, which is what the firmware wants.
    f.check([(e["error"], e.get("sent")) for e in errors] == [("read-aborted", 259)], what + "sd errors %s" % errors)

    _, ch, _ = vcdscan.read_vcd(vcd)
    # Until main makes it an output RD8 floats (and reads high).
    rises = edges(ch, "RD8", 1)
    falls = [t for t in edges(ch, "RD8", 0) if rises and t > rises[0]]
    toggles = [t for t, _ in ch["RB5"]][1:]  # the first entry is the initial level
    f.check(len(rises) == 1 and len(falls) == 1, what + "RD8 pulses: rises %s falls %s" % (rises, falls))
    f.check(len(toggles) >= 258, what + "RB5 changed %d times" % len(toggles))
    if len(rises) == 1 and len(falls) == 1 and len(toggles) >= 258:
        pulse = falls[0] - rises[0]
        steps = [b - a for a, b in zip(toggles, toggles[1:])]
        step = sorted(steps)[len(steps) // 2]
        f.check(abs(pulse - step) < step * 0.02, what + "RD8 high for %d ns, a loop step is %d ns" % (pulse, step))
        f.check(max(steps) - min(steps) < step * 0.05, what + "steps from %d to %d ns" % (min(steps), max(steps)))
        f.check(toggles[0] > falls[0], what + "the loop starts after the pulse")
        print("%s: reset to RD8 rising %.3f ms, pulse %.3f ms, step %.3f ms"
              % (card, rises[0] / 1e6, pulse / 1e6, step / 1e6))
        # LATE is written just before RB5 is inverted: after the k-th change
        # the LEDs show SDTest[k] = k.
        bad = []
        for k, t in enumerate(toggles[:257]):
            v = sum((level_at(ch, n, t + 1000) or 0) << b for b, n in enumerate(LEDS))
            if v != k % 256:
                bad.append((k, v))
        f.check(not bad, what + "LEDs against the index (index, value): %s" % bad[:5])

    # The display's settled pictures with both halves equal, in order.
    shown = []
    for e in tl.of_type(evs, "display"):
        t = e["text"]
        if len(t) == 6 and t[2:4] == "--" and t[:2] == t[4:] and t != "------":
            if not shown or shown[-1] != t:
                shown.append(t)
    want = ["%02X--%02X" % (k % 256, k % 256) for k in range(257)]
    want = [w.replace("B", "b").replace("D", "d") for w in want]
    f.check(shown[:257] == want, what + "display steps: first differences %s"
            % [(k, a, b) for k, (a, b) in enumerate(zip(shown, want)) if a != b][:4] + " (%d shown)" % len(shown))
    odd = [e["text"] for e in tl.of_type(evs, "display")
           if e["text"] != "------" and not (e["text"][2:4] == "--")]
    f.check(not odd, what + "display pictures outside the n n - - m m form: %s" % odd[:4])

    with open(img, "rb") as fh:
        after = fh.read()
    f.check(len(after) == len(before), what + "image size changed to %d" % len(after))
    f.check(after[1024:1536] == PATTERN, what + "sector 2 holds %s ..." % after[1024:1040].hex())
    f.check(after[:1024] == before[:1024] and after[1536:] == before[1536:], what + "sectors other than 2 changed")


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    f = tl.Failures()
    for card in ("mmc", "sdsc-v1"):
        check_card(vboard, work, card, f)
    return f.report("sectorlab_card")


if __name__ == "__main__":
    sys.exit(main())
