#!/usr/bin/env python3
"""sectorlab where the card test fails: SPI_WriteByte reading SPI2BUF on
SPI2TXIF alone (a test build), no card, a high-capacity card (never
ready without CMD8 / ACMD41 with HCS), a card that refuses CMD1, and a card
stuck busy after the block write. In every case no RD8 pulse, the display
loop runs (RB5 changes, n n - - 0 0), nothing hangs; the bounded busy wait
gives up 250 ms after the block went to the card. The counted tries are
checked on the bus: 21 CMD0 frames to no card (21 chip-select releases),
255 CMD1 frames to the cards that never get ready.
usage: sectorlab_failures.py VBOARD WORKDIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thermolog as tl  # noqa: E402
import vcdscan  # noqa: E402

CASES = [
    ("txifonly", ["sd.type=sdsc-v1"]),
    ("nocard", ["sd.present=0"]),
    ("sdhc", ["sd.type=sdhc"]),
    ("nocmd1", ["sd.type=sdsc-v2", "sd.cmd1=0"]),
    ("stuckbusy", ["sd.type=sdsc-v1", "sd.busy_ms=5000"]),
]


def changes_to(ch, name, level):
    out, prev = [], None
    for t, v in ch[name]:
        if prev is not None and v != prev and v == level:
            out.append(t)
        prev = v
    return out


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    f = tl.Failures()
    for name, sets in CASES:
        ev_path = os.path.join(work, "sectorlab_%s.jsonl" % name)
        vcd = os.path.join(work, "sectorlab_%s.vcd" % name)
        image = "sectorlab_spi_txif" if name == "txifonly" else "sectorlab"
        cmd = [vboard, "run", image, "--for", "2200ms", "--events", ev_path, "--vcd", vcd,
               "--vcd-pins", "RD8,RB5,RG9"]
        for s in sets:
            cmd += ["--set", s]
        tl.run(cmd)
        evs = tl.events(ev_path)
        _, ch, _ = vcdscan.read_vcd(vcd)
        what = name + ": "
        # RD8 floats high until main makes it an output, then must stay low.
        rd8 = ch["RD8"]
        f.check(len(rd8) == 2 and rd8[-1][1] == 0, what + "RD8 changes %s" % rd8)
        toggles = changes_to(ch, "RB5", 0) + changes_to(ch, "RB5", 1)
        f.check(len(toggles) >= 5, what + "RB5 changed %d times: the display loop does not run" % len(toggles))
        texts = [e["text"] for e in tl.of_type(evs, "display")]
        f.check("01--00" in texts and "03--00" in texts, what + "display showed %s" % texts[:6])
        f.check(not [t for t in texts if t[2:] not in ("--00", "----")], what + "a byte other than 00 shown")
        f.check(not tl.of_type(evs, "sd-read"), what + "the card was read")
        cmds = tl.of_type(evs, "sd-command")
        if name == "txifonly":
            # Every byte read one exchange late: the card takes the block, but
            # the data response the routine checks is the byte before it.
            f.check([e["sector"] for e in tl.of_type(evs, "sd-write")] == [2], what + "the card got no block")
            f.check(not tl.of_type(evs, "sd-error"), what + "card errors %s" % tl.of_type(evs, "sd-error")[:2])
        elif name == "nocard":
            f.check(len(changes_to(ch, "RG9", 1)) == 21, what + "chip select released %d times"
                    % len(changes_to(ch, "RG9", 1)))
            f.check(not cmds, what + "commands answered %s" % cmds[:3])
        elif name in ("sdhc", "nocmd1"):
            ones = [c for c in cmds if c["cmd"] == 1]
            want_r1 = 1 if name == "sdhc" else 5
            f.check(len(ones) == 255 and all(c["r1"] == want_r1 for c in ones),
                    what + "%d CMD1 frames, answers %s" % (len(ones), sorted(set(c["r1"] for c in ones))))
            f.check([c["cmd"] for c in cmds if c["cmd"] != 1] == [0], what + "other commands %s" % cmds[-2:])
        else:
            writes = tl.of_type(evs, "sd-write")
            f.check(len(writes) == 1, what + "sd-write events %s" % writes)
            if writes and toggles:
                gave_up = min(toggles) - writes[0]["t_ns"]
                print("%s: the write gave up %.3f ms after the block" % (name, gave_up / 1e6))
                f.check(250e6 <= gave_up < 252e6, what + "the loop started %d ns after the block" % gave_up)
                # Chip select released when the bound ran out.
                releases = [t for t in changes_to(ch, "RG9", 1) if t > writes[0]["t_ns"]]
                f.check(releases and releases[0] <= min(toggles), what + "chip select after the write: %s" % releases[:2])
    return f.report("sectorlab_failures")


if __name__ == "__main__":
    sys.exit(main())
