#!/usr/bin/env python3
"""vboard's GDB stub with Debian's gdb-multiarch as the client, in batch mode.

Each case starts `vboard run IMAGE --gdb 127.0.0.1:0`, runs one GDB session
and checks what GDB printed:
  - break *main, continue: pc is main's address;
  - hardware and software breakpoints in _T1Interrupt: consecutive hits are
    one display tick apart in board time (PR1 = 39999 at the image's PBCLK);
  - watch DpyNum[5] stops in main after the store, with old and new values;
  - stepi through jr and its delay slot, one instruction per step;
  - x/4xw of RAM (DpyNum) and of LATB (0xBF886060) against the firmware's
    own initial values and its first display tick;
  - a RAM write (DpyNum[0]) shows on the display next;
  - Ctrl-C (SIGINT to GDB: the interrupt byte) stops a running board;
  - --gdb-nowait: the board runs until GDB connects; after a detach it runs on;
  - an image taking an address error stops with SIGBUS and the fault named;
    a strict-mode stop ends the session with the reason on GDB's console;
  - a session that only reads leaves the board's events unchanged;
  - --trace: the same run gives the same trace, bounded by --trace-limit,
    and the same events as without it.
usage: gdb_session.py VBOARD WORKDIR FIRMWARE_DIR
"""
import json
import os
import re
import signal
import subprocess
import sys
import time

GDB = "gdb-multiarch"
failures = []


def check(cond, what, out=""):
    if not cond:
        failures.append(what + ("\n--- gdb output ---\n" + out if out else ""))
        print("FAIL:", what)
    else:
        print("ok:", what)


class Board:
    def __init__(self, vboard, image, *extra):
        self.p = subprocess.Popen([vboard, "run", image, "--gdb", "127.0.0.1:0"] + list(extra),
                                  stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        line = self.p.stderr.readline()
        m = re.search(r"waiting for GDB on 127\.0\.0\.1:(\d+)", line)
        if not m:
            self.p.kill()
            raise SystemExit("vboard did not listen: %r" % line)
        self.port = int(m.group(1))

    def finish(self, timeout=20):
        try:
            self.p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        self.err = self.p.stderr.read()
        return self.p.returncode


def gdb(board, elf, cmds, interrupt_after=None, pre=()):
    args = [GDB, "-batch", "-nx", "-ex", "set confirm off"]
    for c in pre:
        args += ["-ex", c]
    args += ["-ex", "target remote 127.0.0.1:%d" % board.port]
    for c in cmds:
        args += ["-ex", c]
    if elf:
        args.append(elf)
    g = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if interrupt_after is not None:
        time.sleep(interrupt_after)
        g.send_signal(signal.SIGINT)
    out, _ = g.communicate(timeout=60)
    return out


def values(out, name):
    """Every "$N = V" GDB printed, in order."""
    return re.findall(r"^\$\d+ = (.*)$", out, re.M)


def board_times(out):
    return [int(n) for n in re.findall(r"board time [0-9.]+ s \((\d+) ns\)", out)]


def main():
    vboard, work, fw = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(work, exist_ok=True)
    cd = os.path.join(fw, "countdigits.elf")

    # --- break at main --------------------------------------------------------
    b = Board(vboard, cd)
    out = gdb(b, cd, ["p/x $pc", "break main", "continue", "info registers pc", "info symbol $pc", "kill"])
    v = values(out, "")
    bp = re.search(r"Breakpoint 1 at (0x[0-9a-f]+)", out)
    check(v[:1] == ["0xbfc00000"], "halted at the reset vector before the first continue", out)
    check(bp is not None and re.search(r"^pc:?\s+%s\b" % bp.group(1), out, re.M) is not None,
          "stopped at main's breakpoint: pc is its address", out)
    check(re.search(r"^main \+ \d+ in section \.text", out, re.M) is not None, "pc is inside main", out)
    check(b.finish() == 0, "kill ends vboard with 0")

    # --- hardware and software breakpoints in the tick interrupt ---------------
    # PR1 = 39999: a tick is 40000 periods of the 10 MHz PBCLK (SYSCLK 40 MHz,
    # PBDIV 4), 4 ms; the interrupt is taken at the end of whichever
    # instruction is running, so two entries differ by a few instructions.
    b = Board(vboard, cd)
    where = "info symbol $pc"
    out = gdb(b, cd, ["hbreak _T1Interrupt", "info breakpoints", "continue", "monitor time", where, "continue", "monitor time",
                      "delete", "break _T1Interrupt", "continue", "monitor time", where, "continue",
                      "monitor time", "kill"])
    t = board_times(out)
    check(re.search(r"^1\s+hw breakpoint\s", out, re.M) is not None, "breakpoint 1 is a hardware one", out)
    check(len(re.findall(r"^Breakpoint 1[.0-9]*, ", out, re.M)) == 2, "the hardware breakpoint hit twice", out)
    check(len(re.findall(r"^Breakpoint 2[.0-9]*, ", out, re.M)) == 2, "the software breakpoint hit twice", out)
    # _T1Interrupt and __vector_handler_4 are one address.
    check(len(re.findall(r"^(_T1Interrupt|__vector_handler_4) \+ \d+ in section", out, re.M)) == 2,
          "both stop inside _T1Interrupt", out)
    if len(t) == 4:
        for name, d in (("hardware", t[1] - t[0]), ("software", t[3] - t[2])):
            check(abs(d - 4_000_000) < 1_000, "%s breakpoint hits one 4 ms tick apart: %d ns" % (name, d), out)
    else:
        check(False, "four board times from monitor time", out)
    b.finish()

    # --- watch DpyNum[5] --------------------------------------------------------
    b = Board(vboard, cd)
    out = gdb(b, cd, ["break main", "continue", "watch DpyNum[5]", "continue", "x/i $pc - 4", "p/x DpyNum[5]",
                      "continue", "p/x DpyNum[5]", "info symbol $pc", "kill"])
    check(out.count("Hardware watchpoint 2: DpyNum[5]") >= 2, "the watchpoint triggered twice", out)
    # The first pass stores SegCode[0] over the initial dash, the second SegCode[1].
    check(re.search(r"Old value = 191.*\n.*New value = 192", out) is not None, "first store: 0xbf -> 0xc0", out)
    check(re.search(r"Old value = 192.*\n.*New value = 249", out) is not None, "second store: 0xc0 -> 0xf9", out)
    check(re.search(r":\s+sb\s", out) is not None, "the instruction before the stop is the store (sb)", out)
    check("main + " in out, "stopped in main", out)
    b.finish()

    # --- stepi through a jump and its delay slot ---------------------------------
    # _reset: mfc0, ext, bne (not taken) + delay slot, lui, addiu, jr k0 at
    # 0xbfc00018 + its delay slot at 0xbfc0001c, then _startup at 0x9d000000.
    # GDB's stepi takes a branch and its delay slot as one step (two
    # instructions); the stub's own step ("s") stops in the delay slot.
    b = Board(vboard, cd)
    out = gdb(b, cd, ["stepi 2", "p/x $pc", "monitor time", "stepi", "p/x $pc", "monitor time", "stepi 2",
                      "p/x $pc", "x/i $pc", "monitor time", "maint packet s", "maint flush register-cache",
                      "p/x $pc", "monitor time", "maint packet s", "maint flush register-cache", "p/x $pc",
                      "p/x &_startup", "monitor time", "kill"])
    v = values(out, "")
    n = [int(x) for x in re.findall(r", (\d+) instructions", out)]
    check(v == ["0xbfc00008", "0xbfc00010", "0xbfc00018", "0xbfc0001c", "0x9d000000", "0x9d000000"],
          "stepi over bne and its delay slot, to jr; s into its delay slot, s to its target: %s" % v, out)
    check("jr" in out, "the instruction at 0xbfc00018 is the jr", out)
    check(n == [2, 4, 6, 7, 8], "instructions executed after each step: %s" % n, out)
    b.finish()

    # --- x/4xw of RAM and of LATB -------------------------------------------------
    b = Board(vboard, cd)
    out = gdb(b, cd, ["break _T1Interrupt", "continue", "continue", "x/4xw &DpyNum", "x/6xb &DpyNum",
                      "x/4xw 0xbf886060", "kill"])
    # main's first pass (count 0) wrote SegCode[0] = 0xc0 to all six digits.
    check(re.search(r"<DpyNum>:\s+0xc0c0c0c0\s+0x\w{4}c0c0\s", out) is not None, "x/4xw of DpyNum", out)
    check(re.search(r"<DpyNum>:" + r"\s+0xc0" * 6 + r"\n", out) is not None, "x/6xb: six digits 0xc0", out)
    # After the first tick: digit 0 selected (RB8 low), RB9..RB13 high; then
    # LATBCLR, LATBSET, LATBINV (not readable: 0).
    m = re.search(r"0xbf886060:\s+0x([0-9a-f]{8})\s+0x00000000\s+0x00000000\s+0x00000000\n", out)
    check(m is not None and int(m.group(1), 16) & 0x3F00 == 0x3E00, "x/4xw of LATB after one tick", out)
    b.finish()

    # --- a RAM write shows on the display ------------------------------------------
    b = Board(vboard, cd)
    out = gdb(b, cd, ["break _T1Interrupt", "continue", "delete", "set var DpyNum[0] = 0x80", "monitor events on",
                      "watch DpyNum[0]", "continue", "kill"])
    shown = re.findall(r'"type":"display","text":"([^"]*)"', out)
    check(any(s.startswith("8") for s in shown), "the display shows the 8 written: %s" % shown, out)
    b.finish()

    # --- Ctrl-C -----------------------------------------------------------------------
    b = Board(vboard, cd)
    out = gdb(b, cd, ["continue", "monitor time", "kill"], interrupt_after=1.5)
    check("Program received signal SIGINT" in out, "Ctrl-C stops the running board with SIGINT", out)
    t = board_times(out)
    check(len(t) == 1 and t[0] > 10_000_000, "the board ran before the interrupt: %s ns" % t, out)
    b.finish()

    # --- --gdb-nowait, detach -------------------------------------------------------------
    # The board runs before GDB connects, halts when it does, and runs on
    # without GDB after a detach until --for ends it.
    ev = os.path.join(work, "gdb_nowait.jsonl")
    b = Board(vboard, cd, "--gdb-nowait", "--for", "600s", "--events", ev)
    time.sleep(0.2)
    out = gdb(b, cd, ["monitor time", "info symbol $pc", "detach"])
    t = board_times(out)
    check(len(t) == 1 and t[0] > 0, "with --gdb-nowait the board ran before GDB connected: %s ns" % t, out)
    check("Inferior 1 (Remote target) detached" in out, "detach", out)
    # 600 board seconds take a while in an instrumented build on a loaded host.
    check(b.finish(timeout=180) == 0, "after the detach vboard runs to --for and exits 0")
    with open(ev) as f:
        last = [json.loads(line) for line in f if '"display"' in line][-1]
    check(last["t_ns"] > 599_000_000_000, "the display ran on until the end: last change at %d ns" % last["t_ns"])

    # --- a guest exception --------------------------------------------------------------
    # Boot flash: lui t0, 0xa000; lw t1, 1(t0) (misaligned: AdEL); configuration words
    # for the 40 MHz clock.
    hexfile = os.path.join(work, "gdb_adel.hex")
    write_hex(hexfile, [(0x1FC00000, [0x3C08A000, 0x8D090001, 0, 0]),
                        (0x1FC02FF0, [0xFFFFFFFF, 0xFFF9FFD8, 0xFF7FEDFB, 0x7FFFFFF7])])
    b = Board(vboard, hexfile)
    out = gdb(b, None, ["continue", "p/x $pc", "p/x $cause", "kill"],
              pre=["set architecture mips:isa32r2", "set endian little"])
    check("Program received signal SIGBUS" in out, "an address error is reported as SIGBUS", out)
    check("guest exception AdEL (ExcCode 4) at pc 0xbfc00004, BadVAddr 0xa0000001" in out,
          "the fault is named on GDB's console", out)
    v = values(out, "")
    check(v[:2] == ["0xbfc00380", "0x10"], "stopped at the general exception vector, Cause.ExcCode 4", out)
    b.finish()

    # A strict-mode stop (an unimplemented SFR read) ends the session: GDB
    # is told why and that the program is gone; vboard exits 3 as without GDB.
    hexfile = os.path.join(work, "gdb_strict.hex")
    write_hex(hexfile, [(0x1FC00000, [0x3C08BF90, 0x8D09FFF0, 0, 0]),  # lui t0, 0xbf90; lw t1, -16(t0)
                        (0x1FC02FF0, [0xFFFFFFFF, 0xFFF9FFD8, 0xFF7FEDFB, 0x7FFFFFF7])])
    b = Board(vboard, hexfile)
    out = gdb(b, None, ["continue"], pre=["set architecture mips:isa32r2", "set endian little"])
    check("strict: read of unimplemented SFR 0xBF8FFFF0 at pc 0xBFC00004" in out, "GDB shows the strict stop", out)
    check("Program terminated with signal SIGABRT" in out, "and that the program ended", out)
    check(b.finish() == 3, "vboard exits 3")

    # --- reading changes nothing --------------------------------------------------------
    plain = os.path.join(work, "gdb_plain.jsonl")
    read = os.path.join(work, "gdb_read.jsonl")
    subprocess.run([vboard, "run", "countdigits", "--for", "300ms", "--events", plain], check=True)
    b = Board(vboard, cd, "--for", "300ms", "--events", read)
    out = gdb(b, cd, ["info registers", "x/64xw 0xa0000000", "x/4xw 0xbf886060", "stepi 3", "info registers",
                      "monitor time", "continue"])
    check("exited normally" in out, "--for ends the session as a normal exit", out)
    b.finish()
    with open(plain) as f1, open(read) as f2:
        check(f1.read() == f2.read(), "a session that only reads and steps leaves the events unchanged")

    # --- the trace -------------------------------------------------------------------------
    # Deterministic, bounded, and without effect on the board.
    traced = os.path.join(work, "gdb_traced.jsonl")
    tr = [os.path.join(work, "trace_%d.txt" % i) for i in (1, 2)]
    for f in tr:
        subprocess.run([vboard, "run", "countdigits", "--for", "300ms", "--events", traced, "--trace", f,
                        "--trace-limit", "30000"], check=True)
    with open(tr[0]) as f1, open(tr[1]) as f2:
        a, b2 = f1.read(), f2.read()
    check(a == b2, "two traces of the same run are the same")
    lines = a.splitlines()
    check(len(lines) == 30002 and lines[-1] == "# trace limit of 30000 lines reached", "the trace stops at its limit")
    check(any(" interrupt vector 4" in l for l in lines), "the tick's interrupt entry is in the trace")
    check(re.search(r"^\d+ 9d00015c main\+0x2c [0-9a-f]{8} \w+", a, re.M) is not None,
          "lines name the symbol and offset and the mnemonic")
    with open(plain) as f1, open(traced) as f2:
        check(f1.read() == f2.read(), "the trace leaves the events unchanged")

    if failures:
        print("%d check(s) failed" % len(failures))
        for f in failures:
            print(f)
        sys.exit(1)


def write_hex(path, blobs):
    lines = []

    def rec(t, addr, data):
        body = bytes([len(data), addr >> 8 & 255, addr & 255, t]) + bytes(data)
        lines.append(":" + body.hex().upper() + "%02X" % (-sum(body) & 255))

    for base, words in blobs:
        rec(4, 0, [base >> 24 & 255, base >> 16 & 255])
        data = b"".join(w.to_bytes(4, "little") for w in words)
        rec(0, base & 0xFFFF, data)
    lines.append(":00000001FF")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
