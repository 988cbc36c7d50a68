#!/usr/bin/env python3
"""vboard's exit codes and messages for bad input, failed expectations,
time limits and strict-mode violations.
usage: cli_errors.py VBOARD WORKDIR"""
import os
import re
import subprocess
import sys

vboard, work = sys.argv[1], sys.argv[2]
here = os.path.dirname(os.path.abspath(__file__))
cli = os.path.join(here, "cli")
os.makedirs(work, exist_ok=True)

garbage = os.path.join(work, "garbage.hex")
with open(garbage, "w") as f:
    f.write(":10000000ZZ\nnot a hex file\n")


def hex_record(addr, rtype, data):
    body = [len(data), (addr >> 8) & 0xFF, addr & 0xFF, rtype] + list(data)
    return ":" + "".join("%02X" % b for b in body) + "%02X" % ((-sum(body)) & 0xFF)


def words(ws):
    return b"".join(w.to_bytes(4, "little") for w in ws)


# A tiny image: at the reset vector, a store to an SFR address no peripheral
# implements (0xBF8FFF00), then a branch to itself; the standard
# configuration words.
bad_sfr = os.path.join(work, "bad_sfr.hex")
with open(bad_sfr, "w") as f:
    f.write(hex_record(0, 4, [0x1F, 0xC0]) + "\n")
    f.write(hex_record(0x0000, 0, words([0x3C01BF90, 0xAC20FF00, 0x1000FFFF, 0x00000000])) + "\n")
    f.write(hex_record(0x2FF4, 0, words([0xFFF9FFD8, 0xFF7FEDFB, 0x7FFFFFF7])) + "\n")
    f.write(hex_record(0, 1, []) + "\n")

T = lambda name: os.path.join(cli, name)  # noqa: E731
cases = [
    # (arguments, exit code, pattern the message must match)
    (["run", "/no/such/image.elf", "--for", "1ms"], 2, r"no such image"),
    (["run", "nosuchimage", "--for", "1ms"], 2, r"no image nosuchimage"),
    (["run", garbage, "--for", "1ms"], 2, r"garbage\.hex"),
    (["run", "countdigits", "--for", "1ms", "--set", "nodev.x=1"], 2, r"unknown device nodev"),
    (["run", "countdigits", "--for", "1ms", "--set", "display.colour=red"], 2, r"device display has no parameter colour"),
    (["run", "countdigits", "--for", "1ms", "--set", "key1.pressed=maybe"], 2, r"key1\.pressed.*not a boolean"),
    (["run", "countdigits", "--for", "1ms", "--set", "display"], 2, r"DEVICE\.PARAM=VALUE"),
    (["run", "countdigits", "--for", "3"], 2, r"--for: duration needs a unit"),
    (["run", "countdigits", "--for", "soon"], 2, r"--for: not a duration"),
    (["run", "countdigits", "--frobnicate"], 2, r"unknown option --frobnicate"),
    (["run", "countdigits", "--for", "1ms", "--vcd", os.path.join(work, "x.vcd")], 2, r"--vcd and --vcd-pins"),
    (["run", "countdigits", "--for", "1ms", "--vcd", os.path.join(work, "x.vcd"), "--vcd-pins", "RB4,RZ9"], 2, r"no pin RZ9"),
    (["run", bad_sfr, "--for", "1ms"], 3, r"0x1F8FFF00|0xBF8FFF00|1f8fff00|bf8fff00"),
    (["run", bad_sfr, "--for", "1ms", "--no-strict"], 0, None),
    (["test", T("unknown_step.yaml")], 2, r"unknown_step\.yaml:5: unknown step 'wait-serial'"),
    (["test", T("bad_duration.yaml")], 2, r"bad_duration\.yaml:3: delay: duration needs a unit"),
    (["test", T("missing_image.yaml")], 2, r"missing_image\.yaml:1: .*no such image"),
    (["test", T("bad_text.yaml")], 2, r"bad_text\.yaml:3: .*'O' is not a glyph"),
    (["test", T("unknown_device.yaml")], 2, r"unknown_device\.yaml:3: unknown device thermometer"),
    (["test", T("bad_yaml.yaml")], 2, r"bad_yaml\.yaml:\d+: bad YAML"),
    (["test", T("no_such_file.yaml")], 2, r"cannot open"),
    (["test", T("fail_expect.yaml")], 1, r"fail_expect\.yaml:6: step 2 \(expect-display\): expected the display to show \"999999\", it shows \"00000.\""),
    (["test", T("timeout.yaml")], 42, r"timeout\.yaml:6: step 2 \(wait-display\): time limit of 0\.200 s reached"),
    (["test", T("pass.yaml")], 0, r"pass"),
    (["test", T("usb_bad_state.yaml")], 2, r"usb_bad_state\.yaml:4: wait-usb: no USB state 'configurd'"),
    (["test", T("usb_cdc_timeout.yaml")], 42,
     r"usb_cdc_timeout\.yaml:6: step 2 \(wait-cdc\): time limit of 0\.300 s reached.*\"99\.9\" over the USB serial port"),
    (["devices", "extra"], 2, r"takes no arguments"),
]

failed = 0
for args, rc, pattern in cases:
    p = subprocess.run([vboard] + args, capture_output=True, text=True)
    err = p.stderr.strip()
    problems = []
    if p.returncode != rc:
        problems.append("exit %d, expected %d" % (p.returncode, rc))
    if pattern and not re.search(pattern, err):
        problems.append("message does not match /%s/" % pattern)
    if rc in (1, 2, 3, 42) and len(err.splitlines()) != 1:
        problems.append("message is not one line")
    if problems:
        failed += 1
        print("FAIL vboard %s: %s\n  stderr: %s" % (" ".join(args), "; ".join(problems), err))
    else:
        print("ok   vboard %s -> %d" % (" ".join(args), rc))
sys.exit(1 if failed else 0)
