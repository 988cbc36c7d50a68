#!/usr/bin/env python3
"""hostlink's key, transmit path and heartbeat, end to end on vboard with the
built-in USB host (as Linux enumerates) and the DS18B20 at 25.5 degC.

Cases, each a scenario run whose whole event log is then checked:
  held        the key held for 2 s sends exactly one reading
  twice       two presses 1.2 s apart send two readings
  bouncing    a contact that bounces for 5 ms after each change: one reading
  early       a press before the host has configured the device sends nothing,
              then or later
  no_sensor   without a sensor the line is the invalid form, never a number
  replug      unplugging and plugging the cable in again: the device is
              configured again and a press still sends its reading
  busy        the port not yet opened (nobody reads bulk IN): the first
              reading waits on the transmit path, a second press finds it
              busy and sends (and measures) nothing; opening the port then
              delivers the one reading
  at_commands what a modem manager writes on bulk OUT (a short write, then one
              of 70 bytes: two packets) is taken and dropped; the next
              reading still comes
  address127  the highest address a host gives: all of U1ADDR's seven bits
  suspend     a press while the host has the bus suspended sends nothing (the
              key is not even read); after the resume a press sends one
In every run: no USB rule broken (usb-violation), no warning, no one-wire
timing fault, and LEDs RE6/RE7 always opposite once the heartbeat has begun,
changing together, with RE0..RE5 dark.
usage: hostlink_keys.py VBOARD WORKDIR
"""
import json
import os
import subprocess
import sys

HEAD = """name: hostlink {name}
image: hostlink
for: {dur}
set:
  ds18b20.temp_c: 25.5
{extra}steps:
"""

CONFIGURED = "  - wait-event: {type: usb, state: configured}\n"
PRESS = "  - press: key1\n"
RELEASE = "  - release: key1\n"


def delay(t):
    return "  - delay: %s\n" % t


CASES = {
    "held": ("4s", "", CONFIGURED + delay("20ms") + PRESS + delay("2s") + RELEASE, 1, "25.5 C\r\n"),
    "twice": ("4s", "", CONFIGURED + delay("20ms") + PRESS + delay("50ms") + RELEASE + delay("1200ms") + PRESS
              + delay("50ms") + RELEASE, 2, "25.5 C\r\n"),
    "bouncing": ("3s", "  key1.bounce: 5ms\n", CONFIGURED + delay("20ms") + PRESS + delay("100ms") + RELEASE,
                 1, "25.5 C\r\n"),
    "early": ("3s", "", delay("20ms") + PRESS + delay("60ms") + RELEASE + CONFIGURED, 0, None),
    "no_sensor": ("3s", "  ds18b20.present: 0\n", CONFIGURED + delay("20ms") + PRESS + delay("50ms") + RELEASE,
                  1, "--.- C\r\n"),
    "replug": ("4s", "", CONFIGURED + delay("50ms") + "  - set: {usbhost.plugged: 0}\n" + delay("100ms")
               + "  - set: {usbhost.plugged: 1}\n" + CONFIGURED
               + delay("20ms") + PRESS + delay("50ms") + RELEASE, 1, "25.5 C\r\n"),
    "busy": ("5s", "  usbhost.open: 0\n", CONFIGURED + delay("20ms") + PRESS + delay("50ms") + RELEASE + delay("1200ms")
             + PRESS + delay("50ms") + RELEASE + delay("1200ms") + "  - set: {usbhost.open: 1}\n", 1, "25.5 C\r\n"),
    "at_commands": ("3s", "", CONFIGURED + delay("20ms") + '  - set: {usbhost.write: "AT\\\\r"}\n' + delay("20ms")
                    + '  - set: {usbhost.write: "' + "x" * 70 + '"}\n' + delay("20ms") + PRESS + delay("50ms")
                    + RELEASE, 1, "25.5 C\r\n"),
    "address127": ("2s", "  usbhost.address: 127\n", CONFIGURED + delay("20ms") + PRESS + delay("50ms") + RELEASE,
                   1, "25.5 C\r\n"),
    "suspend": ("5s", "", CONFIGURED + delay("20ms") + "  - set: {usbhost.suspended: 1}\n" + delay("20ms") + PRESS
                + delay("50ms") + RELEASE + delay("1s") + "  - set: {usbhost.suspended: 0}\n" + delay("20ms") + PRESS
                + delay("50ms") + RELEASE, 1, "25.5 C\r\n"),
}


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    failures = []
    procs = []
    for name, (dur, extra, steps, _, _) in CASES.items():
        path = os.path.join(work, "hostlink_keys_%s.yaml" % name)
        with open(path, "w") as f:
            # the reading takes the sensor's conversion time to come
            f.write(HEAD.format(name=name, dur=dur, extra=extra) + steps + delay("1s"))
        log = os.path.join(work, "hostlink_keys_%s.jsonl" % name)
        procs.append((name, log, subprocess.Popen([vboard, "test", path, "--events", log],
                                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)))
        if len(procs) % 2 == 0:
            procs[-2][2].wait()
    for name, log, p in procs:
        out = p.communicate()[0].decode()
        _, _, _, count, text = CASES[name]
        if p.returncode != 0:
            failures.append("%s: scenario failed (%d): %s" % (name, p.returncode, out.strip()))
            continue
        events = [json.loads(line) for line in open(log)]
        rx = [e for e in events if e["type"] == "usb-cdc-rx"]
        texts = [e["text"] for e in rx]
        if len(rx) != count or (text is not None and set(texts) != {text}):
            failures.append("%s: CDC data %r, expected %d x %r" % (name, texts, count, text))
        if any(ch.isdigit() for t in texts for ch in t) and text and not any(c.isdigit() for c in text):
            failures.append("%s: a number on the invalid form's path: %r" % (name, texts))
        for kind in ("usb-violation", "warning", "onewire-timing", "fault"):
            bad = [e for e in events if e["type"] == kind]
            if bad:
                failures.append("%s: %d %s events, first %s" % (name, len(bad), kind, bad[0]))
        conversions = [e for e in events if e["type"] == "onewire" and e.get("what") == "convert-done"]
        if name == "busy" and len(conversions) != 1:
            failures.append("busy: %d conversions, expected 1" % len(conversions))
        configured = [e for e in events if e["type"] == "usb" and e["state"] == "configured"]
        writes = [e["bytes"] for e in events if e["type"] == "usb-cdc-tx"]
        if name == "at_commands" and [len(w) for w in writes] != [3, 70]:
            failures.append("at_commands: bulk OUT writes taken %s" % writes)
        slow = [e for e in configured if e["enumeration_ms"] > 1000]
        if slow:
            failures.append("%s: enumeration took %s ms" % (name, slow[0]["enumeration_ms"]))
        if len(configured) != (2 if name == "replug" else 1):
            failures.append("%s: configured %d times" % (name, len(configured)))
        detached = [e for e in events if e["type"] == "usb" and e["state"] == "detached"]
        if len(detached) != (1 if name == "replug" else 0):
            failures.append("%s: detached %d times" % (name, len(detached)))
        # A change seen within one look of the LED row shows both lit for a
        # moment: only what stays 20 ms counts.
        changes = [(e["t_ns"], e["value"]) for e in events if e["type"] == "leds"]
        leds = [v for (t, v), (t2, _) in zip(changes, changes[1:] + [(10**18, 0)]) if t2 - t >= 20_000_000]
        if not leds or any(v & 0x3F for v in leds) or any(v not in (0x40, 0x80) for v in leds) \
                or any(a == b for a, b in zip(leds, leds[1:])):
            failures.append("%s: heartbeat LEDs %s" % (name, [hex(v) for v in leds[:8]]))
    for f in failures:
        print("FAIL", f)
    print("hostlink_keys: %d cases, %d failures" % (len(CASES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
