#!/usr/bin/env python3
"""hostlink on vboard enumerated by a real Linux kernel: Debian's kernel boots
in qemu-system-x86_64 with a busybox initramfs (tools/usb-initramfs, init
linux_guest_init.sh), an xHCI controller and a usb-redir device; vboard
connects to that device's socket with --usbredir. Pass 1: the device
enumerates, cdc_acm binds, /dev/ttyACM0 appears, the guest opens it, vboard
presses RB2 and the guest reads "25.5 C". Pass 2: vboard pulls the cable,
the device goes from the guest, the sensor is set to 19.0 C, the cable goes
back in and the same again reads "19.0 C". vboard's events show the guest's
requests (SET_LINE_CODING, SET_CONTROL_LINE_STATE DTR|RTS).

The guest's dmesg lines for USB, the descriptors it read (sysfs) and the
timings are printed and kept in WORKDIR/linux_usb.log.

Exit 77 (skipped) with the reason when the machine cannot run it: no
qemu-system-x86_64, no kernel image with modules, no static busybox.
usage: linux_usb.py VBOARD WORKDIR SOURCE_DIR
"""
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

SKIP = 77


def skip(why):
    print("SKIP: " + why)
    sys.exit(SKIP)


def reader(stream, q, keep):
    for raw in iter(stream.readline, b""):
        line = raw.decode(errors="replace").rstrip("\r\n")
        keep.append(line)
        q.put((time.monotonic(), line))
    q.put((time.monotonic(), None))


class Lines:
    """Lines of a process's output with the wall time each arrived."""

    def __init__(self, stream):
        self.q = queue.Queue()
        self.all = []
        self.ended = False
        threading.Thread(target=reader, args=(stream, self.q, self.all), daemon=True).start()

    def wait(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        while not self.ended:
            left = deadline - time.monotonic()
            if left <= 0:
                return None, None
            try:
                t, line = self.q.get(timeout=left)
            except queue.Empty:
                return None, None
            if line is None:
                self.ended = True
                break
            m = re.search(pattern, line)
            if m:
                return t, m
        return None, None


def kvm_usable():
    try:
        fd = os.open("/dev/kvm", os.O_RDWR)
        os.close(fd)
        return True
    except OSError:
        return False


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_qemu(kernel, initrd, port, accel, workdir):
    cmd = ["qemu-system-x86_64", "-nodefaults", "-no-user-config", "-machine", "q35,accel=" + accel,
           "-m", "256", "-display", "none", "-serial", "stdio", "-no-reboot",
           "-kernel", kernel, "-initrd", initrd,
           "-append", "console=ttyS0 earlyprintk=ttyS0 panic=-1 loglevel=3",
           "-device", "qemu-xhci,id=xhci",
           "-chardev", "socket,id=usbredir0,host=127.0.0.1,port=%d,server=on,wait=off" % port,
           "-device", "usb-redir,chardev=usbredir0,id=redir0,bus=xhci.0"]
    if accel == "kvm":
        cmd[5:5] = ["-cpu", "host"]
    err = open(os.path.join(workdir, "qemu.stderr"), "wb")
    return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)


def stop(p):
    if p and p.poll() is None:
        p.terminate()
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def main():
    vboard, workdir, srcdir = sys.argv[1:4]
    os.makedirs(workdir, exist_ok=True)
    if not shutil.which("qemu-system-x86_64"):
        skip("no qemu-system-x86_64 (Debian package qemu-system-x86; tools/install-deps installs it)")
    initrd = os.path.join(workdir, "usb-initramfs.cpio.gz")
    mk = subprocess.run([os.path.join(srcdir, "tools", "usb-initramfs"), initrd,
                         os.path.join(srcdir, "tests", "usb", "linux_guest_init.sh")],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if mk.returncode != 0:
        skip("cannot build the VM's initramfs: " + mk.stderr.decode().strip())
    kernel = mk.stdout.decode().strip()
    if not os.access(kernel, os.R_OK):
        skip("cannot read the kernel image " + kernel)

    log = []
    port = free_port()
    accel = "kvm" if kvm_usable() else "tcg"
    qemu = start_qemu(kernel, initrd, port, accel, workdir)
    console = Lines(qemu.stdout)
    # KVM that opens but cannot run this kernel (seen under nested
    # virtualisation) prints nothing: then plain emulation.
    if accel == "kvm" and console.wait(r"Linux version", 10)[0] is None:
        log.append("KVM: the kernel printed nothing in 10 s; plain emulation instead")
        stop(qemu)
        port = free_port()
        accel = "tcg"
        qemu = start_qemu(kernel, initrd, port, accel, workdir)
        console = Lines(qemu.stdout)
    log.append("accelerator: " + accel)

    events = os.path.join(workdir, "linux_usb.events.jsonl")
    vb = subprocess.Popen([vboard, "run", "hostlink", "--usbredir", "127.0.0.1:%d" % port, "--for", "240s",
                           "--set", "ds18b20.temp_c=25.5", "--events", events], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    board = Lines(vb.stderr)
    failures = []

    def command(text):
        vb.stdin.write((text + "\n").encode())
        vb.stdin.flush()

    def expect(pattern, timeout, what):
        t, m = console.wait(pattern, timeout)
        if m is None:
            failures.append("no '%s' from the guest within %d s" % (what, timeout))
        return t, m

    def press():
        command("key1.pressed=1")
        time.sleep(0.3)
        command("key1.pressed=0")

    timings = []
    try:
        for n, (temp, text) in enumerate([("25.5", "25.5 C\r"), ("19.0", "19.0 C\r")], start=1):
            if n == 2:
                if expect(r"VB: UNPLUG-ME", 60, "UNPLUG-ME")[1] is None:
                    break
                command("usbredir.plugged=0")
                if expect(r"VB: GONE", 30, "GONE (the device left the guest)")[1] is None:
                    break
                expect(r"VB: PLUG-ME", 10, "PLUG-ME")
                command("ds18b20.temp_c=" + temp)
                command("usbredir.plugged=1")
            t_attach, _ = board.wait(r"device attached to the VM", 120)
            t_tty, _ = expect(r"VB: TTY %d" % n, 120, "TTY %d" % n)
            if t_tty is None:
                break
            if t_attach is not None:
                timings.append("pass %d: device_connect sent -> /dev/ttyACM0 seen in the guest: %.0f ms (wall%s)"
                               % (n, (t_tty - t_attach) * 1000, ", with the guest's boot" if n == 1 else ""))
            _, m = expect(r"VB: DRIVER %d (\S*)" % n, 10, "DRIVER %d" % n)
            if m and m.group(1) != "cdc_acm":
                failures.append("pass %d: interface 0 bound to '%s', not cdc_acm" % (n, m.group(1)))
            if expect(r"VB: OPENED %d" % n, 20, "OPENED %d" % n)[1] is None:
                break
            press()
            _, m = expect(r"VB: LINE %d ?(.*)" % n, 30, "LINE %d" % n)
            if m:
                got = bytes(int(h, 16) for h in m.group(1).split()).decode(errors="replace")
                log.append("pass %d: the guest read %r from /dev/ttyACM0" % (n, got))
                if got != text:
                    failures.append("pass %d: the guest read %r, expected %r" % (n, got, text))
        expect(r"VB: DONE", 60, "DONE")
    finally:
        try:
            vb.stdin.close()
        except OSError:
            pass
        stop(vb)
        try:
            qemu.wait(timeout=20)
        except subprocess.TimeoutExpired:
            pass
        stop(qemu)
        time.sleep(0.2)

    lines = console.all
    for bad in [l for l in lines if l.startswith("VB: FAIL")]:
        failures.append("guest: " + bad[4:])

    def section(begin, end):
        try:
            a, b = lines.index("VB: " + begin), lines.index("VB: " + end)
            return lines[a + 1:b]
        except ValueError:
            return []

    dmesg = [l for l in section("BEGIN-DMESG", "END-DMESG") if re.search(r"usb|cdc_acm|xhci|ttyACM", l)]
    sysfs = section("BEGIN-SYSFS", "END-SYSFS")
    # The guest's dmesg times: from the port connect to ttyACM0.
    stamps = [(float(m.group(1)), l) for l in dmesg for m in [re.match(r"\[\s*([\d.]+)\]", l)] if m]
    news = [t for t, l in stamps if "new full-speed USB device" in l]
    ttys = [t for t, l in stamps if "ttyACM0: USB ACM device" in l]
    for n, (a, b) in enumerate(zip(news, ttys), start=1):
        timings.append("pass %d: 'new full-speed USB device' -> 'ttyACM0: USB ACM device': %.0f ms (guest dmesg)"
                       % (n, (b - a) * 1000))
    if len(ttys) < 2:
        failures.append("dmesg shows ttyACM0 %d times, expected 2 (plug, replug)" % len(ttys))
    if not any("USB disconnect" in l for l in dmesg):
        failures.append("dmesg shows no USB disconnect")

    # What the guest asked of the device, from vboard's events.
    requests = []
    states = []
    if os.path.exists(events):
        import json
        with open(events) as f:
            for raw in f:
                e = json.loads(raw)
                if e["type"] == "usbredir-control":
                    requests.append(e)
                elif e["type"] == "usbredir":
                    states.append(e["state"])
    if not any(r["setup"][:2] == [0x21, 0x20] and r["result"] == "ok" for r in requests):
        failures.append("vboard saw no SET_LINE_CODING from the guest")
    if not any(r["setup"][:4] == [0x21, 0x22, 3, 0] and r["result"] == "ok" for r in requests):
        failures.append("vboard saw no SET_CONTROL_LINE_STATE(DTR|RTS) from the guest")
    if states.count("connected") < 2 or "disconnected" not in states:
        failures.append("vboard's usbredir states: %s (expected connected, disconnected, connected)" % states)

    report = ["== timings"] + timings + log + ["== dmesg (USB)"] + dmesg + ["== descriptors (sysfs)"] + sysfs
    report += ["== the guest's control requests as vboard saw them (setup, result, length)"]
    report += ["%s %s %d" % (" ".join("%02x" % b for b in r["setup"]), r["result"], r["length"]) for r in requests]
    report += ["== vboard"] + board.all
    with open(os.path.join(workdir, "linux_usb.log"), "w") as f:
        f.write("\n".join(report + ["== console"] + lines) + "\n")
    print("\n".join(report))
    if failures:
        print("\n".join("FAIL: " + x for x in failures))
        print("(the whole console is in %s)" % os.path.join(workdir, "linux_usb.log"))
        return 1
    print("linux_usb: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
