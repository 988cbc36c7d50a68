#!/usr/bin/env python3
"""tools/decode-vcd picks sigrok's decoders by the pins of a trace: on
thermoscope's RB4 and U1TX it shows the sensor's commands (Skip ROM, Convert
T, Read Scratchpad with the reading) and the line the terminal receives.
usage: decode_vcd.py VBOARD WORKDIR SOURCE_DIR"""
import os
import re
import subprocess
import sys

vboard, work, src = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(work, exist_ok=True)
vcd = os.path.join(work, "decode_vcd.vcd")
subprocess.run([vboard, "run", "thermoscope", "--for", "2600ms", "--set", "ds18b20.temp_c=25.5", "--vcd", vcd,
                "--vcd-pins", "RB4, U1TX"], check=True)
p = subprocess.run([os.path.join(src, "tools", "decode-vcd"), vcd], capture_output=True, text=True, timeout=120)
out = p.stdout
failed = []
if p.returncode != 0:
    failed.append("exit %d: %s" % (p.returncode, p.stderr.strip()))
net = re.findall(r"onewire_network-1: (.*)", out)
joined = "\n".join(net)
for want in ("ROM command: 0xcc 'Skip ROM'\nData: 0x44", "ROM command: 0xcc 'Skip ROM'\nData: 0xbe\nData: 0x98\nData: 0x01"):
    if want not in joined:
        failed.append("1-Wire: no %r" % want)
text = bytes(int(b, 16) for b in re.findall(r"uart-1: ([0-9A-F]{2})$", out, re.M)).decode("latin-1")
if "TpValue: 25.5\r\n" not in text:
    failed.append("UART: %r" % text)
for f in failed:
    print("FAIL:", f)
sys.exit(1 if failed else 0)
