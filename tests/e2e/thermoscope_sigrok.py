#!/usr/bin/env python3
"""thermoscope's first pass at 25.5 degC as sigrok's decoders read it from a
VCD of the one-wire line (RB4) and the console's transmit line (U1TX).

onewire_link + onewire_network must see: reset with presence, Skip ROM
(0xCC), Convert T (0x44), the status polls all through the conversion, reset with presence, Skip ROM,
Read Scratchpad (0xBE) and nine data bytes: the temperature 0x0198 low byte
first, and a CRC-8 (computed here) over the nine that comes out 0. The uart
decoder must read "TpValue: 25.5" CR LF CR LF on U1TX.
usage: thermoscope_sigrok.py VBOARD WORKDIR
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thermolog as tl  # noqa: E402


def crc8(data):
    crc = 0
    for b in data:
        for _ in range(8):
            mix = (crc ^ b) & 1
            crc >>= 1
            if mix:
                crc ^= 0x8C
            b >>= 1
    return crc


def sigrok(vcd, *decoder):
    # 1 ns VCD steps; every 100th sample (10 MHz) is plenty for both buses.
    p = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=100", "-i", vcd] + list(decoder),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
    return p.stdout.splitlines()


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    vcd = os.path.join(work, "thermoscope_sigrok.vcd")
    # The first line is out by about 2.41 s.
    tl.run([vboard, "run", "thermoscope", "--for", "2450ms", "--set", "ds18b20.temp_c=25.5",
            "--vcd", vcd, "--vcd-pins", "RB4,U1TX"])
    f = tl.Failures()

    net = sigrok(vcd, "-P", "onewire_link:owr=RB4,onewire_network", "-A", "onewire_network")
    items = []
    for line in net:
        body = line.split(":", 1)[1].strip() if ":" in line else line
        m = re.match(r"Data: 0x([0-9a-f]{2})$", body)
        if m:
            items.append(int(m.group(1), 16))
        elif body.startswith("Reset/presence"):
            items.append("reset" if body.endswith("true") else "reset-no-presence")
        elif body.startswith("ROM command"):
            items.append("rom " + body.split()[2])
        else:
            items.append(body)
    resets = [k for k, x in enumerate(items) if x == "reset"]
    f.check(len(resets) == 2 and "reset-no-presence" not in items, "resets: %s" % items[:8])
    if len(resets) == 2:
        first, second = items[resets[0]:resets[1]], items[resets[1]:]
        f.check(first[:3] == ["reset", "rom 0xcc", 0x44], "first transaction starts %s" % first[:3])
        polls = first[3:]
        # Busy polls read 0s, eight slots to a decoded byte, for the whole
        # conversion (600..750 ms at about 72 us a slot: well over 1000
        # bytes); the eight 1s that end the wait come last, so the slots
        # read 0 ... 0 1 ... 1 (a trailing partial byte is not decoded).
        bits = [(b >> k) & 1 for b in polls if isinstance(b, int) for k in range(8)]
        ones_from = bits.index(1) if 1 in bits else len(bits)
        f.check(len(polls) > 1000 and all(isinstance(b, int) for b in polls)
                and all(bits[ones_from:]) and 0 < len(bits) - ones_from <= 8,
                "status polls: %d bytes, %d slots read 1 at the end, bytes after the first 1: %s"
                % (len(polls), len(bits) - ones_from, polls[ones_from // 8:][:3]))
        f.check(second[:3] == ["reset", "rom 0xcc", 0xBE], "second transaction starts %s" % second[:3])
        data = second[3:]
        f.check(len(data) == 9 and all(isinstance(b, int) for b in data), "scratchpad %s" % data)
        if len(data) == 9:
            f.check(data[0] == 0x98 and data[1] == 0x01, "temperature bytes %02X %02X" % (data[0], data[1]))
            f.check(crc8(data) == 0, "CRC over the scratchpad %s" % " ".join("%02X" % b for b in data))

    uart = sigrok(vcd, "-P", "uart:rx=U1TX:baudrate=9600", "-A", "uart=rx-data")
    text = "".join(chr(int(line.split(":")[1].strip(), 16)) for line in uart if line.startswith("uart"))
    f.check(text == "TpValue: 25.5\r\n\r\n", "uart decoder read %r" % text)
    return f.report("thermoscope_sigrok")


if __name__ == "__main__":
    sys.exit(main())
