#!/usr/bin/env python3
"""textpanel on vboard with the HD44780 model: what the glass shows and when,
the 38 transfers as the model took them, and the same transfers read from
the nets (a VCD of RS, R/W, E and RD0-RD15) against the controller's data
sheet, independently of the model: bus timing at 2.7-4.5 V, the gap after
each transfer against the slowest instruction, R/W low and RD8-RD15 zero in
every transfer, R/W low from before the power-on wait on; sigrok's parallel
decoder reads the bytes on E's falling edge. A module whose power-on reset takes 40 ms still shows the lines; one
that stays busy longer than the image's power-on wait loses the first
commands and shows nothing. A test build with an empty first text sends
nothing for it.
usage: textpanel_lcd.py VBOARD WORKDIR [--long]
  --long: 20 minutes of board time, no reset after power-on and no transfer
          after the 38th.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thermolog as tl  # noqa: E402
import vcdscan  # noqa: E402

WEB = "www.korvanex.com"
TEL = "Chat: korvanex01"
EXPECTED = ([(0, 0x01), (0, 0x38), (0, 0x0E), (0, 0x06), (0, 0x80)] + [(1, ord(c)) for c in WEB] +
            [(0, 0xC0)] + [(1, ord(c)) for c in TEL])
PINS = ["RB4", "RB5", "RB6"] + ["RD%d" % i for i in range(16)]

# HD44780U write cycle, VCC 2.7-4.5 V (ns); slowest instruction with a slow
# oscillator (1.52 ms at 270 kHz; 2.2 ms covers the oscillator's tolerance).
TCYCE, PWEH, TAS, TAH, TDSW, TH = 1000, 450, 60, 20, 195, 10
SLOWEST_NS = 2_200_000
POWER_ON_NS = 40_000_000
TEXT_BY_NS = 3_500_000_000  # 6 + 38 delays of about 74 ms each


def run(vboard, work, tag, dur, sets=(), vcd=False):
    log = os.path.join(work, "textpanel_%s.jsonl" % tag)
    cmd = [vboard, "run", "textpanel", "--for", dur, "--events", log]
    for s in sets:
        cmd += ["--set", s]
    path = None
    if vcd:
        path = os.path.join(work, "textpanel_%s.vcd" % tag)
        cmd += ["--vcd", path, "--vcd-pins", ",".join(PINS)]
    tl.run(cmd)
    return tl.events(log), path


def final_text(evs):
    texts = tl.of_type(evs, "lcd-text")
    return texts[-1] if texts else None


def check_glass(f, name, evs):
    last = final_text(evs)
    if not f.check(last is not None, "%s: nothing shown" % name):
        return None
    f.check((last["line1"], last["line2"]) == (WEB, TEL), "%s: glass shows %r / %r" % (name, last["line1"], last["line2"]))
    f.check(last["cursor"] == "underline" and last["cursor_addr"] == 0x50 and not last["cursor_visible"],
            "%s: cursor %s at %d, visible %s" % (name, last["cursor"], last["cursor_addr"], last["cursor_visible"]))
    for kind in ("lcd-timing", "lcd-busy", "lcd-read"):
        bad = tl.of_type(evs, kind)
        f.check(not bad, "%s: %d %s events, first %s" % (name, len(bad), kind, bad[:1]))
    bus = [(e["rs"], e["byte"]) for e in tl.of_type(evs, "lcd-bus")]
    f.check(bus == EXPECTED, "%s: transfers %s" % (name, bus))
    return last["t_ns"]


def check_nets(f, vcd):
    """The write cycles as a logic analyser sees them."""
    sig = vcdscan.Signals(vcd)
    ch = sig.changes
    e_changes = ch["RB6"]

    def level(name, t):  # level just before t
        v = None
        for tc, lv in ch[name]:
            if tc >= t:
                break
            v = lv
        return v

    def last_change_before(name, t):
        prev = [tc for tc, _ in ch[name] if tc <= t]
        return prev[-1] if prev else None

    def next_change_after(name, t):
        nxt = [tc for tc, _ in ch[name] if tc > t]
        return nxt[0] if nxt else None

    falls = [t for t, v in e_changes if v == 0]
    rises = [t for t, v in e_changes if v == 1]
    f.check(len(falls) == len(EXPECTED), "E falls %d times, not %d" % (len(falls), len(EXPECTED)))
    data = ["RD%d" % i for i in range(8)]
    seen = []
    for k, t in enumerate(falls):
        rs, rw = level("RB4", t), level("RB5", t)
        byte = sum(level(d, t) << i for i, d in enumerate(data))
        high = sum(level("RD%d" % i, t) << (i - 8) for i in range(8, 16))
        seen.append((rs, byte))
        f.check(rw == 0, "transfer %d: R/W is %s" % (k, rw))
        f.check(high == 0, "transfer %d: RD8-RD15 = 0x%02X" % (k, high))
        rise = max([r for r in rises if r < t], default=0)
        f.check(t - rise >= PWEH, "transfer %d: E high %d ns" % (k, t - rise))
        for ctl in ("RB4", "RB5"):
            c = last_change_before(ctl, t)
            if c is not None:
                f.check(t - c >= TAS, "transfer %d: %s %d ns before E falls" % (k, ctl, t - c))
            c = last_change_before(ctl, rise)
            if c is not None and rise > 0:
                f.check(rise - c >= TAS, "transfer %d: %s %d ns before E rises" % (k, ctl, rise - c))
            n = next_change_after(ctl, t)
            if n is not None:
                f.check(n - t >= TAH, "transfer %d: %s held %d ns" % (k, ctl, n - t))
        for d in data:
            c = last_change_before(d, t)
            if c is not None:
                f.check(t - c >= TDSW, "transfer %d: %s set %d ns before E falls" % (k, d, t - c))
            n = next_change_after(d, t)
            if n is not None:
                f.check(n - t >= TH, "transfer %d: %s held %d ns" % (k, d, n - t))
        if k:
            f.check(t - falls[k - 1] >= SLOWEST_NS, "transfer %d: only %d ns after the previous one" % (k, t - falls[k - 1]))
    for a, b in zip(rises, rises[1:]):
        f.check(b - a >= TCYCE, "E cycle %d ns at %d" % (b - a, a))
    f.check(seen == EXPECTED, "nets carry %s" % seen)
    if falls:
        f.check(falls[0] >= POWER_ON_NS, "first transfer %d ns after reset" % falls[0])
        # R/W is low before the power-on wait and stays low.
        rw_low = [t for t, v in ch["RB5"] if v == 0]
        f.check(bool(rw_low) and falls[0] - rw_low[0] >= POWER_ON_NS and
                all(v == 0 for t, v in ch["RB5"] if t >= rw_low[0]), "R/W: %s" % ch["RB5"][:4])
    return falls


def check_sigrok(f, vcd):
    """The parallel decoder closes a word at the next clock edge, so it reads
    every transfer but the last. (This sigrok build aborts while shutting
    down after the parallel decoder, once its output is written: that exit
    status is accepted, any other is not.)"""
    chans = ["clk=RB6"] + ["d%d=RD%d" % (i, i) for i in range(8)]
    p = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=1000", "-i", vcd, "-P",
                        "parallel:clock_edge=falling:" + ":".join(chans), "-A", "parallel=items"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode not in (0, -6) or (p.returncode and "finalizing" not in p.stderr):
        f.check(False, "sigrok-cli failed (%d): %s" % (p.returncode, p.stderr[-500:]))
        return
    items = [int(line.split()[-1], 16) for line in p.stdout.splitlines() if line.strip()]
    want = [b for _, b in EXPECTED][:-1]
    f.check(items == want, "sigrok's parallel decoder reads %s" % [hex(i) for i in items])


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    f = tl.Failures()
    if "--long" in sys.argv[3:]:
        evs, _ = run(vboard, work, "20min", "1200s")
        resets = tl.of_type(evs, "reset")
        f.check([r["cause"] for r in resets] == ["power-on"], "resets: %s" % resets)
        check_glass(f, "20 minutes", evs)
        return f.report("textpanel_lcd --long")

    evs, vcd = run(vboard, work, "default", "3600ms", vcd=True)
    t_text = check_glass(f, "default", evs)
    if t_text is not None:
        f.check(t_text <= TEXT_BY_NS, "the lines appear only at %d ns" % t_text)
    falls = check_nets(f, vcd)
    check_sigrok(f, vcd)
    if t_text is not None and falls:
        gaps = [b - a for a, b in zip(falls, falls[1:])]
        print("textpanel: first command %.1f ms after reset, transfers %.2f..%.2f ms apart, "
              "both lines complete at %.3f s" % (falls[0] / 1e6, min(gaps) / 1e6, max(gaps) / 1e6, t_text / 1e9))

    evs, _ = run(vboard, work, "por40", "3600ms", ["lcd.por_busy=40ms"])
    check_glass(f, "power-on reset of 40 ms", evs)

    evs, _ = run(vboard, work, "por600", "3600ms", ["lcd.por_busy=600ms"])
    busy = tl.of_type(evs, "lcd-busy")
    f.check(len(busy) >= 1 and busy[0]["byte"] == 0x01, "power-on reset of 600 ms: lost %s" % busy)
    f.check(final_text(evs) is None or final_text(evs)["line1"] != WEB,
            "power-on reset of 600 ms: the lines appear although the first commands were lost")
    # An empty first text: no transfer between the address of line 1 and
    # that of line 2, and never a NUL.
    log = os.path.join(work, "textpanel_empty.jsonl")
    tl.run([vboard, "run", "textpanel_empty", "--for", "2500ms", "--events", log])
    evs = tl.events(log)
    bus = [(e["rs"], e["byte"]) for e in tl.of_type(evs, "lcd-bus")]
    want = EXPECTED[:5] + [(0, 0xC0)] + [(1, ord(c)) for c in TEL]
    f.check(bus == want, "empty first text: transfers %s" % bus)
    last = final_text(evs)
    f.check(last is not None and (last["line1"], last["line2"]) == (" " * 16, TEL),
            "empty first text: glass shows %s" % last)
    return f.report("textpanel_lcd")


if __name__ == "__main__":
    sys.exit(main())
