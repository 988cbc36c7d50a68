#!/usr/bin/env python3
"""hostlink in the live view on an 80x24 pseudo-terminal, as a person runs
it: once the built-in host has configured the device the view shows the USB
state, and with key1 held from the start the reading's line received over
the USB serial port; every frame fits the terminal; q ends the view.
usage: hostlink_liveview.py VBOARD WORKDIR"""
import fcntl
import os
import re
import select
import struct
import subprocess
import sys
import termios
import time

ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


def main():
    vboard = sys.argv[1]
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    p = subprocess.Popen([vboard, "run", "hostlink", "--set", "key1.pressed=1", "--set", "ds18b20.temp_c=25.5"],
                         stdin=slave, stdout=slave, stderr=slave, close_fds=True)
    os.close(slave)
    out = b""

    def frames():
        text = out.decode("utf-8", "replace").replace("\r", "")
        return [ANSI.sub("", f) for f in text.split("\x1b[H")[1:] if f.endswith("\x1b[J")]

    want = ('usb   configured', 'last line: "25.5 C"')
    end = time.monotonic() + 30
    while time.monotonic() < end:
        r, _, _ = select.select([master], [], [], 0.1)
        if r:
            try:
                out += os.read(master, 65536)
            except OSError:
                break
        f = frames()
        if f and all(w in f[-1] for w in want):
            break
    os.write(master, b"q")
    try:
        rc = p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = -1
    failed = []
    f = frames()
    if not f or not all(w in f[-1] for w in want):
        failed.append("no frame shows %s; last frame:\n%s" % (want, f[-1] if f else "(none)"))
    tall = [len(x.split("\n")) for x in f if len(x.split("\n")) > 24]
    if tall:
        failed.append("frames taller than 24 rows: %s" % tall[:3])
    if rc != 0:
        failed.append("exit %s after q" % rc)
    for m in failed:
        print("FAIL", m)
    print("hostlink_liveview: %d failures" % len(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
