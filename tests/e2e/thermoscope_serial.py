#!/usr/bin/env python3
"""thermoscope's serial console: the echo, receive interrupts at every phase
of the one-wire slots, and a receive overrun.

  - echo_quiet: "XYZ" sent between two lines comes back once, unchanged, and
    the readings go on;
  - echo_in_line: "XYZ" arriving while a line is going out (the transmit
    buffer full) comes back once, unchanged, in order, between the line's
    bytes, and the line itself loses nothing;
  - burst_sweep: bursts of four characters every 13 ms through two passes: the
    receive interrupts fall at every phase of the reset, write and read
    slots (a character takes 1.04 ms, a slot about 72 us); every reading is
    still right, no slot leaves the sensor's limits, and everything sent
    comes back unchanged;
  - overrun: a terminal 2 % fast (9800 baud) sends 2480 characters back to
    back: the echo cannot keep up and the receive buffer overruns; what came
    before the first overrun is echoed unchanged, and once the line is quiet
    again the console still receives and echoes ("+*/") and the readings go
    on.
usage: thermoscope_serial.py VBOARD WORKDIR
"""
import os
import string
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thermolog as tl  # noqa: E402

LINE = tl.LABEL + "25.5" + tl.LINE_END
# Echo texts use characters that no reading line contains, so that the
# echo and the lines can be told apart however they interleave.
ECHO = "XYZ"
BURST_CHARS = "ghijkmnoqrs"
BURSTS = ["".join(BURST_CHARS[(k * 7 + i) % len(BURST_CHARS)] for i in range(4)) for k in range(200)]
AFTER = "+*/"
FLOOD = (string.ascii_letters + string.digits) * 40


def scenarios():
    yield "echo_quiet", "5s", {}, [
        ("wait-uart", LINE), ("write-uart", ECHO), ("wait-uart", ECHO), ("wait-uart", LINE)]
    # The line goes out from about 30 ms after Read Scratchpad; 6 ms after
    # it the transmit buffer is full.
    yield "echo_in_line", "5s", {}, [
        ("wait-event", {"type": "onewire", "what": "function", "cmd": 0xBE}), ("delay", "6ms"),
        ("write-uart", ECHO), ("wait-uart", LINE), ("wait-uart", LINE)]
    steps = [("wait-event", {"type": "onewire", "what": "function", "cmd": 0x44})]
    for b in BURSTS:
        steps += [("write-uart", b), ("delay", "13ms")]
    steps += [("delay", "100ms")]
    yield "burst_sweep", "6s", {}, steps
    yield "overrun", "12s", {"terminal.baud": 9800}, [
        ("wait-uart", LINE), ("write-uart", FLOOD), ("delay", "3s"),
        ("write-uart", AFTER), ("wait-uart", AFTER), ("wait-uart", LINE)]


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    jobs = []
    for name, limit, sets, steps in scenarios():
        scen = os.path.join(work, "thermoscope_serial_%s.yaml" % name)
        log = os.path.join(work, "thermoscope_serial_%s.jsonl" % name)
        tl.yaml_scenario(scen, "thermoscope serial: " + name, "thermoscope", limit,
                         dict({"ds18b20.temp_c": 25.5}, **sets), steps)
        jobs.append((name, [vboard, "test", scen, "--events", log], log))
    f = tl.Failures()
    results = {}
    for k in range(0, len(jobs), 2):
        batch = [(name, tl.start(cmd), log) for name, cmd, log in jobs[k:k + 2]]
        for name, p, log in batch:
            rc, err = tl.finish(p, ok=(0, 1, 42))
            f.check(rc == 0, "%s: exit %d: %s" % (name, rc, err.strip()))
            results[name] = tl.events(log)

    for name, evs in results.items():
        text = tl.uart_text(evs)
        figures, rest = tl.reading_lines(text)
        lost = tl.of_type(evs, "uart-lost")
        bad_slots = tl.of_type(evs, "onewire-timing") + tl.of_type(evs, "contention")
        f.check(not bad_slots, "%s: %d one-wire timing/contention events, first %s"
                % (name, len(bad_slots), bad_slots[:1]))
        if name in ("echo_quiet", "echo_in_line", "burst_sweep"):
            sent = "".join(BURSTS) if name == "burst_sweep" else ECHO
            echo = "".join(c for c in text if c in sent)
            lines, other = tl.reading_lines("".join(c for c in text if c not in sent))
            f.check(echo == sent, "%s: echo %r, sent %r" % (name, echo, sent))
            f.check(len(lines) >= 2 and set(lines) == {"25.5"} and other == "",
                    "%s: lines without the echo %s, other bytes %r" % (name, lines, other))
            f.check(not lost, "%s: lost %s" % (name, lost[:3]))
        if name == "echo_in_line":
            first = text.index(tl.LABEL)
            end = text.index(tl.LINE_END, first)
            f.check(first < text.find(ECHO[0]) and text.find(ECHO[-1]) < end,
                    "%s: the echo did not fall inside the line, so nothing was tested: %r" % (name, text))
        elif name == "overrun":
            rx_lost = [e for e in lost if e.get("dir") == "rx"]
            f.check(rx_lost, "overrun: the receiver never overran, so nothing was tested")
            f.check(not [e for e in lost if e.get("dir") == "tx"], "overrun: echo bytes dropped on transmit")
            if rx_lost:
                before = "".join(c for t, c in tl.uart_bytes(evs) if t < rx_lost[0]["t_ns"])
                start = before.index(LINE) + len(LINE)
                echoed = before[start:]
                f.check(len(echoed) > 8 and FLOOD.startswith(echoed),
                        "overrun: echo before the first overrun %r" % echoed[:80])
            end = text.rfind(AFTER)
            f.check(end > 0 and text.count(AFTER) == 1 and text[end + len(AFTER):].startswith(LINE),
                    "overrun: after the flood %r" % text[-60:])
    return f.report("thermoscope_serial")


if __name__ == "__main__":
    sys.exit(main())
