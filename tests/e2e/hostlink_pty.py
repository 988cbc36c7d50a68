#!/usr/bin/env python3
"""`vboard run hostlink --usb pty` as a user runs it, paced to real time: the
USB serial port's data appears on the pseudo-terminal vboard names, and a
key held from the start gives the reading there once the host has
configured the device. The pty is read raw, as picocom would.
usage: hostlink_pty.py VBOARD WORKDIR
"""
import os
import re
import select
import signal
import subprocess
import sys
import termios
import time
import tty


def main():
    vboard = sys.argv[1]
    p = subprocess.Popen([vboard, "run", "hostlink", "--usb", "pty", "--set", "key1.pressed=1",
                          "--set", "ds18b20.temp_c=25.5"],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        line = p.stderr.readline().decode()
        m = re.search(r"USB serial port on (\S+)", line)
        if not m:
            print("FAIL: no pty announced: %r" % line)
            return 1
        fd = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd, termios.TCSANOW)
        got = b""
        deadline = time.time() + 20
        while b"\r\n" not in got and time.time() < deadline:
            r, _, _ = select.select([fd], [], [], 0.5)
            if r:
                got += os.read(fd, 256)
        os.close(fd)
        if got != b"25.5 C\r\n":
            print("FAIL: the pty gave %r" % got)
            return 1
        print("hostlink_pty: %r" % got)
        return 0
    finally:
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())
