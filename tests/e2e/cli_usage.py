#!/usr/bin/env python3
"""vboard's command line as a new user meets it: every subcommand answers
--help with exit 0 and describes each of its options, `vboard help`,
`vboard --version`; the messages for mistakes say what is right; --vcd-pins
takes spaces and `all`; on a terminal a long run shows its progress and ends
with a summary line on stderr, while stdout carries only the events.
The usage text in docs/vboard.md is the program's own, word for word.
usage: cli_usage.py VBOARD WORKDIR SOURCE_DIR"""
import json
import os
import pty
import re
import select
import subprocess
import sys
import time

vboard, work, src = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(work, exist_ok=True)
failed = []


def check(cond, what):
    if not cond:
        failed.append(what)


def run(*args):
    return subprocess.run([vboard] + list(args), capture_output=True, text=True)


# --- help --------------------------------------------------------------------
options = {
    "run": ["--for", "--events", "--set", "--seed", "--no-strict", "--uart", "--usb", "--vcd", "--vcd-pins"],
    "test": ["--events", "--seed"],
    "exec": [],
    "devices": [],
    "events": ["--json"],
}
for cmd, opts in options.items():
    for argv in ([cmd, "--help"], ["help", cmd]):
        p = run(*argv)
        check(p.returncode == 0, "vboard %s: exit %d" % (" ".join(argv), p.returncode))
        check(p.stdout.startswith(p.stdout.splitlines()[0]) and "Usage: vboard " + cmd in p.stdout,
              "vboard %s: no usage line" % " ".join(argv))
        check("docs/vboard.md" in p.stdout, "vboard %s does not say where the docs are" % " ".join(argv))
        for o in opts:
            m = re.search(r"^\s+%s\b[^\n]*\S\s{2,}\S" % re.escape(o), p.stdout, re.M)
            check(m, "vboard %s: option %s is not described" % (" ".join(argv), o))
for argv in (["--help"], ["help"], ["-h"]):
    p = run(*argv)
    check(p.returncode == 0 and all(c in p.stdout for c in options), "vboard %s lists the commands" % argv[0])
doc = open(os.path.join(src, "docs", "vboard.md")).read()
for argv in (["--help"], ["run", "--help"], ["test", "--help"]):
    text = run(*argv).stdout.rstrip("\n")
    check("```\n" + text + "\n```" in doc, "docs/vboard.md does not quote vboard %s as printed" % " ".join(argv))
p = run("--version")
check(p.returncode == 0 and re.match(r"vboard \d+\.\d+", p.stdout), "vboard --version: %r" % p.stdout)
p = run()
check(p.returncode == 2 and "Usage:" in p.stderr, "vboard alone: usage on stderr, exit 2")

# --- messages ------------------------------------------------------------------
cases = [
    (["run", "countdigits", "--for", "1m"], r"--for: duration needs a unit \(ns, us, ms, s or min\); 'm' is not one: '1m'"),
    (["run", "countdigits", "--for", "5"], r"--for: duration needs a unit \(ns, us, ms, s or min\)"),
    (["run", "countdigits", "--for", "1ms", "--set", "ds18b20.temp_c", "20"],
     r"--set takes DEVICE\.PARAM=VALUE in one argument"),
    (["run", "nosuchimage", "--for", "1ms"], r"no image nosuchimage .*the images: .*countdigits.*thermoscope"),
    (["run", "countdigits", "--for", "1ms", "stray"], r"run: unexpected argument 'stray'"),
    (["test"], r"SCENARIO is required"),
    (["help", "frob"], r"help: no command frob"),
    (["events", "x"], r"takes no arguments"),
]
for args, pattern in cases:
    p = run(*args)
    err = p.stderr.strip()
    check(p.returncode == 2 and re.search(pattern, err) and len(err.splitlines()) == 1,
          "vboard %s: exit %d, %r" % (" ".join(args), p.returncode, err))
p = run("run", "countdigits", "--for", "2min", "--help")
check(p.returncode == 0, "--help wins over other options")

# --- VCD pins ------------------------------------------------------------------
vcd = os.path.join(work, "usage.vcd")
p = run("run", "countdigits", "--for", "5ms", "--vcd", vcd, "--vcd-pins", " RB8, U1TX ,RD0")
check(p.returncode == 0, "--vcd-pins with spaces: %s" % p.stderr.strip())
if p.returncode == 0:
    head = open(vcd).read().split("$enddefinitions")[0]
    names = re.findall(r"\$var wire 1 \S+ (\S+) \$end", head)
    check(names == ["RB8", "U1TX", "RD0"], "--vcd-pins with spaces gave %s" % names)
    date = re.search(r"\$date\s+(.*?)\s+\$end", head, re.S)
    check(date and re.match(r"\d{4}-\d\d-\d\d", date.group(1)), "VCD $date holds no date: %r" % (date and date.group(1)))
p = run("run", "countdigits", "--for", "5ms", "--vcd", vcd, "--vcd-pins", "all")
check(p.returncode == 0, "--vcd-pins all: %s" % p.stderr.strip())
if p.returncode == 0:
    names = re.findall(r"\$var wire 1 \S+ (\S+) \$end", open(vcd).read().split("$enddefinitions")[0])
    check(len(names) > 70 and {"RB4", "RF8", "RD0", "RE7", "RG9"} <= set(names), "--vcd-pins all: %d pins" % len(names))

# --- progress and summary on a terminal ------------------------------------------
# stderr on a pseudo-terminal, stdout a pipe carrying the events: a run of
# several seconds of wall time in this build (the progress line shows after
# one second).
master, slave = pty.openpty()
proc = subprocess.Popen([vboard, "run", "countdigits", "--for", "1200s", "--events", "-"], stdout=subprocess.PIPE,
                        stderr=slave, stdin=subprocess.DEVNULL)
os.close(slave)
term = b""
stdout = b""
os.set_blocking(proc.stdout.fileno(), False)
fds = [master, proc.stdout]
deadline = time.monotonic() + 120
while fds and time.monotonic() < deadline:
    r, _, _ = select.select(fds, [], [], 0.1)
    if master in r:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            chunk = b""
        if chunk:
            term += chunk
        else:
            fds.remove(master)
    if proc.stdout in r:
        chunk = proc.stdout.read()
        if chunk:
            stdout += chunk
        elif chunk == b"":
            fds.remove(proc.stdout)
proc.wait(timeout=10)
rest = proc.stdout.read()
stdout += rest or b""
os.close(master)
lines = stdout.decode().splitlines()
try:
    events = [json.loads(l) for l in lines]
except ValueError:
    events = None
check(events is not None and len(events) > 100, "stdout is not only JSON Lines of events")
text = term.decode("utf-8", "replace")
check(proc.returncode == 0, "long run: exit %d" % proc.returncode)
check(re.search(r"board time \d+\.\d+ s of 1200\.000 s \(\d+%\), [\d.]+x real time", text),
      "no progress line on the terminal: %r" % text[:300])
m = re.search(r"vboard: board time 1200\.000 s, wall time [\d.]+ s \([\d.]+x real time\), (\d+) events written, "
              r"(\d+) faults", text)
check(m, "no summary line on the terminal: %r" % text[-300:])
if m and events is not None:
    check(int(m.group(1)) == len(events), "summary says %s events, stdout has %d" % (m.group(1), len(events)))
    check(int(m.group(2)) == 0, "countdigits has faults")
# Without a terminal: no progress, no summary.
p = run("run", "countdigits", "--for", "10ms", "--events", os.path.join(work, "quiet.jsonl"))
check(p.returncode == 0 and p.stderr == "" and p.stdout == "", "a run without a terminal prints %r" % p.stderr)

for f in failed:
    print("FAIL:", f)
sys.exit(1 if failed else 0)
