#!/usr/bin/env python3
"""bytekeeper's EEPROM test as sigrok's decoders read it from a VCD of SCL2
(RA2) and SDA2 (RA3): i2c must see the byte write S A0 00 00 80 P, the
random read of address 0 with its repeated start and final NACK, the
sequential write of the 15 bytes at address 1, and their sequential read
(14 ACKs, then a NACK), every byte acknowledged by the EEPROM; eeprom24xx
(chip=microchip_24lc64) must name the same two writes and two reads. Also
measures the SCL rate on the net (about 98 kHz from I2C2BRG = 48 at 10 MHz).
usage: bytekeeper_sigrok.py VBOARD WORKDIR
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bklog as bk  # noqa: E402


def sigrok(vcd, *decoder):
    # 1 ns VCD steps; 10 MHz (every 100th) is ample for a 100 kHz bus, and
    # the idle seconds before the traffic are compressed away.
    p = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=100:compress=1000", "-i", vcd] + list(decoder),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
    return [line.split(":", 1)[1].strip() for line in p.stdout.splitlines() if ":" in line]


def expected_i2c():
    def w(b):
        return ["Data write: %02X" % b, "ACK"]
    addr_w, addr_r = ["Start", "Address write: 50", "ACK"], ["Address read: 50", "ACK"]
    seq = addr_w + w(0x00) + w(0x00) + w(0x80) + ["Stop"]
    seq += addr_w + w(0x00) + w(0x00) + ["Start repeat"] + addr_r + ["Data read: 80", "NACK", "Stop"]
    seq += addr_w + w(0x00) + w(0x01)
    for b in bk.PATTERN[1:]:
        seq += w(b)
    seq += ["Stop"]
    seq += addr_w + w(0x00) + w(0x01) + ["Start repeat"] + addr_r
    for k, b in enumerate(bk.PATTERN[1:]):
        seq += ["Data read: %02X" % b, "ACK" if k < 14 else "NACK"]
    seq += ["Stop"]
    return seq


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    vcd = os.path.join(work, "bytekeeper_sigrok.vcd")
    evfile = os.path.join(work, "bytekeeper_sigrok.jsonl")
    # The four transactions are over by about 2.57 s.
    bk.tl.run([vboard, "run", "bytekeeper", "--for", "2700ms", "--events", evfile,
               "--vcd", vcd, "--vcd-pins", "RA2,RA3"])
    f = bk.tl.Failures()

    want = set(["start", "repeat-start", "stop", "ack", "nack", "address-read", "address-write",
                "data-read", "data-write"])
    got = [a for a in sigrok(vcd, "-P", "i2c:scl=RA2:sda=RA3", "-A", "i2c=" + ":".join(sorted(want)))
           if a not in ("Write", "Read")]
    exp = expected_i2c()
    first_diff = next((k for k, (a, b) in enumerate(zip(got, exp)) if a != b), min(len(got), len(exp)))
    f.check(got == exp, "i2c decoder: %d items, expected %d; first difference at %d: %s vs %s"
            % (len(got), len(exp), first_diff, got[first_diff:first_diff + 3], exp[first_diff:first_diff + 3]))

    ee = [line for line in sigrok(vcd, "-P", "i2c:scl=RA2:sda=RA3,eeprom24xx:chip=microchip_24lc64",
                                  "-A", "eeprom24xx")
          if "write (" in line or "read (" in line]
    rest = " ".join("%02X" % b for b in bk.PATTERN[1:])
    f.check(ee == ["Page write (addr=0000, 1 byte): 80",
                   "Sequential random read (addr=0000, 1 byte): 80",
                   "Page write (addr=0001, 15 bytes): " + rest,
                   "Sequential random read (addr=0001, 15 bytes): " + rest],
            "eeprom24xx decoder: %s" % ee)

    # SCL rate: the clocks of each byte (nine out, eight in; between two
    # actions the program takes a few microseconds more). A pin changes at
    # the end of the instruction during which it was due, so single edges
    # move by a few hundred ns; a byte's periods average that out.
    _, changes, _ = bk.vcdscan.read_vcd(vcd)
    rises = [t for t, v in changes["RA2"] if v == 1]
    bursts, run = [], [rises[0]] if rises else []
    for a, b in zip(rises, rises[1:]):
        if b - a < 11_000:
            run.append(b)
        else:
            bursts.append(run)
            run = [b]
    bursts.append(run)
    clocked = [r for r in bursts if len(r) >= 8]
    if f.check(len(clocked) > 40, "only %d bytes' clocks" % len(clocked)):
        periods = [(r[-1] - r[0]) / (len(r) - 1) for r in clocked]
        mean = sum(periods) / len(periods)
        print("SCL period %.1f ns (%.2f kHz), bytes %.1f..%.1f ns" % (mean, 1e6 / mean, min(periods), max(periods)))
        # 2 x ((48 + 2) x 100 ns + 104 ns) = 10208 ns: 97.96 kHz
        f.check(abs(mean - 10208) < 30 and max(periods) - min(periods) < 100,
                "SCL period %.1f ns (%.1f..%.1f), expected 10208" % (mean, min(periods), max(periods)))
    f.check(not bk.tl.of_type(bk.tl.events(evfile), "i2c-timing"), "the EEPROM reported timing violations")
    return f.report("bytekeeper_sigrok")


if __name__ == "__main__":
    sys.exit(main())
