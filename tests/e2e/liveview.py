#!/usr/bin/env python3
"""vboard's live view on a pseudo-terminal of 80x24, as a person meets it:
every frame fits the terminal (thermoscope's view with the serial console
included), the serial console's pty path is on screen, key 1 toggles key1,
Tab switches to typing into UART1 (thermoscope echoes what it receives),
a smaller terminal (60x16) gets a smaller frame with small digits, and q
ends the view with exit 0. Every other image's view fits 80x24 too.
usage: liveview.py VBOARD WORKDIR"""
import fcntl
import os
import re
import select
import struct
import subprocess
import sys
import termios
import time

vboard = sys.argv[1]
ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


def set_size(fd, rows, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


master, slave = os.openpty()
set_size(slave, 24, 80)
p = subprocess.Popen([vboard, "run", "thermoscope", "--uart", "pty"], stdin=slave, stdout=slave, stderr=slave,
                     close_fds=True)
os.close(slave)
out = b""


def pump(seconds):
    global out
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        r, _, _ = select.select([master], [], [], 0.05)
        if r:
            try:
                out += os.read(master, 65536)
            except OSError:
                return


def pump_until(pred, seconds):
    """Reads frames until pred(last frame) holds or `seconds` of wall time pass
    (the view is paced to real time; a loaded machine may lag behind it)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end and not pred(last_frame()):
        pump(0.1)


def frames():
    text = out.decode("utf-8", "replace").replace("\r", "")
    return [f for f in text.split("\x1b[H")[1:] if f.endswith("\x1b[J")]


failed = []


def check(cond, what):
    if not cond:
        failed.append(what)


def last_frame():
    fs = frames()
    return ANSI.sub("", fs[-1]) if fs else ""


# The first reading reaches the console at about 2.4 s of board time.
pump_until(lambda f: "TpValue: 25.0" in f, 30)
check(frames(), "no frames drawn")
for f in frames():
    lines = ANSI.sub("", f.replace("\x1b[J", "")).split("\n")
    if len(lines) > 24 or max(len(l) for l in lines) > 80:
        failed.append("a frame of %d lines, %d columns on an 80x24 terminal" %
                      (len(lines), max(len(l) for l in lines)))
        break
frame = last_frame()
check(re.search(r"/dev/pts/\d+", frame), "the serial console's pty path is not on screen")
check("TpValue: 25.0" in frame, "the console shows no reading")
check("key1 RB2 up" in frame and "not read by thermoscope" in frame, "the keys and what they do are not shown")
check("Tab: type into UART1" in frame, "the key help does not mention Tab")

os.write(master, b"1")
pump_until(lambda f: "key1 RB2 DOWN" in f, 10)
check("key1 RB2 DOWN" in last_frame(), "key 1 did not press key1")

os.write(master, b"\tXYZ")
pump_until(lambda f: "TYPING INTO UART1" in f and "XYZ" in f, 10)
frame = last_frame()
check("TYPING INTO UART1" in frame, "Tab did not switch to typing")
check("XYZ" in frame, "what was typed did not come back from thermoscope's echo")

before = len(frames())
set_size(master, 16, 60)
pump(0.8)
end = time.monotonic() + 10
while time.monotonic() < end and len(frames()) < before + 4:
    pump(0.1)
small = [ANSI.sub("", f.replace("\x1b[J", "")).split("\n") for f in frames()[before + 2:]]
check(small and all(len(f) <= 16 and max(len(l) for l in f) <= 60 for f in small),
      "after a resize to 60x16 the frames are %s (lines, columns)" %
      sorted({(len(f), max(len(l) for l in f)) for f in small}))
check(small and "|_|" in "\n".join(small[-1]) and "TpValue" in "\n".join(small[-1]),
      "the small frame lacks the small digits or the console")

os.write(master, b"\tq")
pump(1.0)
try:
    rc = p.wait(timeout=5)
except subprocess.TimeoutExpired:
    p.kill()
    rc = None
check(rc == 0, "q did not end the view with exit 0 (exit %s)" % rc)
os.close(master)

# The other images, each for a moment.
firmware = os.path.join(os.path.dirname(os.path.abspath(vboard)), "firmware")
# The product images (variants built for tests have a "_" in their names).
others = sorted(f[:-4] for f in os.listdir(firmware) if f.endswith(".elf") and f != "thermoscope.elf" and "_" not in f)
skipped = []
pots = []
for image in others:
    # An image the models cannot run yet (a strict-mode stop, exit 3) has no view to check.
    if subprocess.run([vboard, "run", image, "--for", "10ms"], capture_output=True).returncode == 3:
        skipped.append(image)
        continue
    master, slave = os.openpty()
    set_size(slave, 24, 80)
    p = subprocess.Popen([vboard, "run", image], stdin=slave, stdout=slave, stderr=slave, close_fds=True)
    os.close(slave)
    out = b""
    pump(0.8)
    if image == "textpanel":  # the character LCD's glass once the image writes to it
        pump_until(lambda f: "ww" in f, 10)
        check("ww" in last_frame(), "textpanel: the LCD's text in the view")
    pot = re.search(r"pot (\d+\.\d+) V", ANSI.sub("", (frames() or [""])[-1]))
    if pot:  # + turns the potentiometer up by 0.1 V
        os.write(master, b"+")
        pump_until(lambda f: "pot %s V" % pot.group(1) not in f, 5)
        after = re.search(r"pot (\d+\.\d+) V", ANSI.sub("", frames()[-1]))
        check(after and abs(float(after.group(1)) - float(pot.group(1)) - 0.1) < 0.005,
              "%s: + took the pot from %s to %s" % (image, pot.group(1), after and after.group(1)))
        pots.append(image)
    os.write(master, b"q")
    pump(0.2)
    try:
        rc = p.wait(timeout=5)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = None
    os.close(master)
    fs = [ANSI.sub("", f.replace("\x1b[J", "")).split("\n") for f in frames()]
    check(fs and rc == 0, "%s: %d frames, exit %s" % (image, len(fs), rc))
    bad = [(len(f), max(len(l) for l in f)) for f in fs if len(f) > 24 or max(len(l) for l in f) > 80]
    check(not bad, "%s: frames of (lines, columns) %s on an 80x24 terminal" % (image, sorted(set(bad))))

for f in failed:
    print("FAIL:", f)
print("thermoscope and %s checked" % ", ".join(i for i in others if i not in skipped))
check(pots or "voltprobe" in skipped or "voltprobe" not in others, "no image showed the potentiometer")
if skipped:
    print("not runnable on the models yet (exit 3):", ", ".join(skipped))
sys.exit(1 if failed else 0)
