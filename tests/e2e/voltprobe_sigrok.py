#!/usr/bin/env python3
"""voltprobe's first line as sigrok's uart decoder reads it from the U1TX
waveform: at a four-digit result (1000) the 18 bytes "ADCValue: 1000" CR LF
CR LF, at 9600 8N1, and nothing else.
usage: voltprobe_sigrok.py VBOARD WORKDIR
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thermolog as tl  # noqa: E402


def main():
    vboard, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    vcd = os.path.join(work, "voltprobe_sigrok.vcd")
    # The first line is out by about 1.35 s; 1000.5 LSB of 3.3 V / 1024.
    tl.run([vboard, "run", "voltprobe", "--for", "1400ms", "--set", "pot.volts=%.6f" % (1000.5 * 3.3 / 1024),
            "--vcd", vcd, "--vcd-pins", "U1TX"])
    p = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=100", "-i", vcd, "-P", "uart:rx=U1TX:baudrate=9600",
                        "-A", "uart=rx-data"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
    text = "".join(chr(int(line.split(":")[1].strip(), 16)) for line in p.stdout.splitlines() if line.startswith("uart"))
    f = tl.Failures()
    f.check(text == "ADCValue: 1000\r\n\r\n", "uart decoder read %r" % text)
    return f.report("voltprobe_sigrok")


if __name__ == "__main__":
    sys.exit(main())
