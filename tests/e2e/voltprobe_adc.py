#!/usr/bin/env python3
"""voltprobe on vboard: a potentiometer on AN14, the ADC1 model, the display,
the LEDs and the serial terminal.

  - table: for each input voltage (0 V, the middle of the codes 7, 100, 999,
    1000 and 1023, mid-scale 1.65 V, full scale 3.3 V) the first line on the
    terminal is exactly "ADCValue: " + the code (three digits below 1000,
    four from 1000) + CR LF CR LF, the display shows A d - and the digits
    (A d and four digits from 1000) and the LEDs show bits 2..9 of the code;
    the expected codes come from the converter's transfer function
    floor(1024 V / 3.3), written out here;
  - change: the voltage set while the program waits (after a line) shows on
    the next pass;
  - echo: characters sent while a line is going out come back once,
    unchanged, between the line's bytes, and every line keeps its 17 bytes;
  - noise: with pot.noise the readings scatter around the setting, the same
    seed gives the same readings and another seed others.
usage: voltprobe_adc.py VBOARD WORKDIR
"""
import math
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thermolog as tl  # noqa: E402

LSB = 3.3 / 1024
LINE = re.compile(r"ADCValue: (\d{3,4})\r\n\r\n")


def mid(code):
    return (code + 0.5) * LSB


def code_of(volts):
    return min(1023, max(0, math.floor(volts / 3.3 * 1024)))


def line(code):
    return "ADCValue: %s\r\n\r\n" % ("%04d" % code if code >= 1000 else "%03d" % code)


def display(code):
    return "Ad%s%03d" % (str(code // 1000) if code >= 1000 else "-", code % 1000)


TABLE = [("0 V", 0.0, 0), ("code 7", mid(7), 7), ("code 100", mid(100), 100), ("mid-scale", 1.65, 512),
         ("code 999", mid(999), 999), ("code 1000", mid(1000), 1000), ("code 1023", mid(1023), 1023),
         ("full scale", 3.3, 1023)]


def run_all(jobs):
    """jobs: [(name, cmd, log)]; two at a time; returns {name: events}."""
    out = {}
    for k in range(0, len(jobs), 2):
        batch = [(name, tl.start(cmd), log) for name, cmd, log in jobs[k:k + 2]]
        for name, p, log in batch:
            tl.finish(p)
            out[name] = tl.events(log)
    return out


def leds_at_end(evs):
    values = [e["value"] for e in tl.of_type(evs, "leds")]
    return values[-1] if values else None


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    f = tl.Failures()
    jobs = []
    for name, volts, _ in TABLE:
        log = os.path.join(work, "voltprobe_%s.jsonl" % name.replace(" ", "_"))
        jobs.append((name, [vboard, "run", "voltprobe", "--for", "2200ms", "--set", "pot.volts=%.6f" % volts,
                            "--events", log], log))
    for tag, seed in (("noise_a", 5), ("noise_b", 5), ("noise_c", 6)):
        log = os.path.join(work, "voltprobe_%s.jsonl" % tag)
        jobs.append((tag, [vboard, "run", "voltprobe", "--for", "3300ms", "--seed", str(seed), "--set",
                           "pot.volts=1.65", "--set", "pot.noise=0.02", "--events", log], log))
    # change and echo: a scenario that sets the voltage and types while running
    scen = os.path.join(work, "voltprobe_change.yaml")
    echo = "#%&"
    tl.yaml_scenario(scen, "voltprobe: change and echo", "voltprobe", "4s", {"pot.volts": "1.0"},
                     [("wait-uart", line(310)), ("set", {"pot.volts": "2.5"}), ("wait-uart", "ADCV"),
                      ("write-uart", echo), ("wait-uart", "\r\n\r\n"), ("wait-uart", line(775))])
    log_change = os.path.join(work, "voltprobe_change.jsonl")
    jobs.append(("change", [vboard, "test", scen, "--events", log_change], log_change))
    results = run_all(jobs)

    for name, volts, code in TABLE:
        evs = results[name]
        f.check(code_of(volts) == code, "%s: the table's own code is wrong" % name)
        text = tl.uart_text(evs)
        # two passes in 2.2 s: two lines of exactly 17 (18) bytes and nothing else
        f.check(text == line(code) * 2,
                "%s (%.4f V): terminal got %r, expected twice %r" % (name, volts, text, line(code)))
        shown = [t for _, t in tl.display_texts(evs)]
        f.check(shown[-1:] == [display(code)], "%s: display %s, expected %s" % (name, shown, display(code)))
        f.check(shown[:1] == ["------"], "%s: the display did not start with dashes: %s" % (name, shown[:2]))
        f.check(leds_at_end(evs) == (code >> 2) & 0xFF,
                "%s: LEDs %s, expected %d" % (name, leds_at_end(evs), (code >> 2) & 0xFF))
        bad = tl.of_type(evs, "adc-timing") + tl.of_type(evs, "uart-error")
        f.check(not bad, "%s: %s" % (name, bad[:2]))

    # change and echo
    evs = results["change"]
    text = tl.uart_text(evs)
    got_echo = "".join(c for c in text if c in echo)
    rest = "".join(c for c in text if c not in echo)
    lines = LINE.findall(rest)
    f.check(got_echo == echo, "echo %r, sent %r" % (got_echo, echo))
    f.check(LINE.sub("", rest) == "" and lines[:3] == ["310", "775", "775"],
            "lines without the echo: %s, other bytes %r" % (lines, LINE.sub("", rest)))
    second = text.find("ADCValue", text.find("ADCValue") + 1)
    end = text.find("\r\n\r\n", second)
    f.check(second < text.find(echo[0]) and text.find(echo[-1]) < end,
            "the echo did not fall inside the second line, so nothing was tested: %r" % text)
    shown = [t for _, t in tl.display_texts(evs)]
    f.check("Ad-310" in shown and shown[-1] == "Ad-775", "display after the change: %s" % shown)
    f.check(leds_at_end(evs) == 775 >> 2 & 0xFF, "LEDs after the change: %s" % leds_at_end(evs))
    f.check(not tl.of_type(evs, "uart-lost"), "bytes lost: %s" % tl.of_type(evs, "uart-lost")[:2])

    # noise
    vals = {}
    for tag in ("noise_a", "noise_b", "noise_c"):
        text = tl.uart_text(results[tag])
        vals[tag] = [int(v) for v in LINE.findall(text)]
        f.check(LINE.sub("", text) == "" and len(vals[tag]) >= 3, "%s: %r" % (tag, text))
    a, b, c = vals["noise_a"], vals["noise_b"], vals["noise_c"]
    f.check(a == b, "the same seed gave %s and %s" % (a, b))
    f.check(a != c, "seeds 5 and 6 gave the same readings %s" % a)
    f.check(all(abs(v - 512) <= 40 for v in a + c) and len(set(a + c)) > 1,
            "noisy readings %s %s: not scattered around 512 within 40 codes" % (a, c))
    return f.report("voltprobe_adc")


if __name__ == "__main__":
    sys.exit(main())
