#!/usr/bin/env python3
"""sectorlab's card test on an MMC as sigrok's spi and sdcard_spi decoders
read it from a VCD of SCK2 (RG6), SDI2 (RG7), SDO2 (RG8) and chip select
(RG9, active low). The decoders only see bytes clocked with chip select low,
so the fill runs before every CMD1 after the first (clocked with chip select
high) do not show, as the start-up procedure has it.

MOSI: a fill run, 40 00 00 00 00 95; the CMD1 frames 41 00 00 00 00 95 until
the card is ready; 7B 00 00 00 00 95 (CMD59); 50 00 00 02 00 95 (CMD16);
58 00 00 04 00 95 (CMD24), six fill bytes, FE, the 512 pattern bytes, 95 95;
51 00 00 04 00 95 (CMD17). MISO: FE and then the first 258 bytes of the
pattern. sdcard_spi names the commands in that order with their R1.
usage: sectorlab_sigrok.py VBOARD WORKDIR
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thermolog as tl  # noqa: E402
import vcdscan  # noqa: E402

PATTERN = [i if i < 256 else (512 - i) % 256 for i in range(512)]
SPI = "spi:clk=RG6:miso=RG7:mosi=RG8:cs=RG9:cs_polarity=active-low:cpol=0:cpha=0"


def sigrok(vcd, *args):
    # 1 ns VCD steps; 20 ns samples give 5 per half clock at 5 MHz.
    p = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=20", "-i", vcd] + list(args),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
    return p.stdout.splitlines()


def frame(cmd, arg):
    return [0x40 | cmd, arg >> 24 & 0xFF, arg >> 16 & 0xFF, arg >> 8 & 0xFF, arg & 0xFF, 0x95]


def find(seq, sub, start=0):
    for k in range(start, len(seq) - len(sub) + 1):
        if seq[k:k + len(sub)] == sub:
            return k
    return -1


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    vcd = os.path.join(work, "sectorlab_sigrok.vcd")
    # The block is read back at about 1.243 s.
    tl.run([vboard, "run", "sectorlab", "--for", "1250ms", "--set", "sd.type=mmc", "--set", "sd.init_tries=3",
            "--vcd", vcd, "--vcd-pins", "RG6,RG7,RG8,RG9"])
    f = tl.Failures()

    lines = sigrok(vcd, "-P", SPI + ",sdcard_spi", "-A", "spi=mosi-data,sdcard_spi")
    mosi = [int(l.split(":")[1], 16) for l in lines if l.startswith("spi-")]
    f.check(mosi[:100] == [0xFF] * 100, "first fill run %s" % mosi[:8])
    pos = find(mosi, frame(0, 0))
    f.check(pos == 100, "CMD0 frame at %d" % pos)
    expect = [frame(1, 0)] * 4 + [frame(59, 0), frame(16, 512), frame(24, 1024)]
    for fr in expect:
        nxt = find(mosi, fr, pos + 6)
        # Between frames only the polls for the response (fill bytes).
        f.check(nxt > pos and all(b == 0xFF for b in mosi[pos + 6:nxt]),
                "frame %s after %d: at %d" % (" ".join("%02X" % b for b in fr), pos, nxt))
        pos = max(nxt, pos)
    block = [0xFF] * 6 + [0xFE] + PATTERN + [0x95, 0x95]
    at = find(mosi, block, pos)
    f.check(at > pos and all(b == 0xFF for b in mosi[pos + 6:at]), "data block after CMD24 at %d" % at)
    rd = find(mosi, frame(17, 1024), max(at, pos))
    f.check(rd > at, "CMD17 frame at %d" % rd)
    f.check(find(mosi, frame(17, 1024), rd + 1) == -1, "a second CMD17")

    cmds, r1s = [], []
    for l in lines:
        body = l.split(":", 1)[1].strip() if l.startswith("sdcard_spi") else ""
        if body.startswith("Command: "):
            cmds.append(body.split()[1])
        elif body.startswith("R1: "):
            r1s.append(int(body.split()[1], 16))
    f.check(cmds == ["CMD0"] + ["CMD1"] * 4 + ["CMD59", "CMD16", "CMD24", "CMD17"], "sdcard_spi commands %s" % cmds)
    f.check(r1s == [1, 1, 1, 1, 0, 0, 0, 0, 0], "sdcard_spi R1s %s" % r1s)

    miso = [int(l.split(":")[1], 16) for l in sigrok(vcd, "-P", SPI, "-A", "spi=miso-data") if l.startswith("spi-")]
    tok = find(miso, [0xFE] + PATTERN[:258])
    f.check(tok >= 0, "the read data on MISO: %s" % miso[-260:-250])
    f.check(tok >= 0 and len(miso) == tok + 259, "bytes after the read data: %d" % (len(miso) - tok - 259))

    # SPI2BRG = 0: PBCLK / 2, half a bit 100 ns. vboard stretches a half bit
    # shorter than a CPU instruction step, never shortens one.
    _, ch, _ = vcdscan.read_vcd(vcd)
    sck = ch["RG6"][1:]
    halves = [b[0] - a[0] for a, b in zip(sck, sck[1:])]
    f.check(min(halves) >= 100, "an SCK half period of %d ns" % min(halves))
    inside = sorted(h for h in halves if h < 1000)
    print("SCK half periods inside a byte: %d..%d ns, median %d ns (%.2f MHz)"
          % (inside[0], inside[-1], inside[len(inside) // 2], 500.0 / inside[len(inside) // 2]))
    return f.report("sectorlab_sigrok")


if __name__ == "__main__":
    sys.exit(main())
