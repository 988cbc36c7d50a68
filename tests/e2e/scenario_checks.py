#!/usr/bin/env python3
"""Scenario files that can fail: every event matcher is checked against the
catalogue of event types and fields when the file is loaded (a typo or a
value of the wrong type is exit 2 with FILE:LINE and the known names, never a
check that silently passes), values compare by type, and `vboard test` runs
several files (or a directory) and ends with "N passed, N failed".
usage: scenario_checks.py VBOARD WORKDIR"""
import os
import re
import shutil
import subprocess
import sys

vboard, work = sys.argv[1], os.path.join(sys.argv[2], "scenario_checks")
here = os.path.dirname(os.path.abspath(__file__))
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failed = []


def check(cond, what):
    if not cond:
        failed.append(what)


def scenario(name, steps, image="countdigits", limit="500ms", extra=""):
    path = os.path.join(work, name + ".yaml")
    with open(path, "w") as f:
        f.write("name: %s\nimage: %s\nfor: %s\n%ssteps:\n" % (name, image, limit, extra))
        for s in steps:
            f.write("  - %s\n" % s)
    return path


def vb(*args):
    return subprocess.run([vboard] + list(args), capture_output=True, text=True)


# --- load errors: (step on line 5, message) --------------------------------------
bad = [
    ("expect-no-event: {type: uart-eror}", r"unknown event type 'uart-eror' \(did you mean uart-error\?\); "
                                           r"the types are .*display.*key.*reset"),
    ("expect-no-event: {type: reset, cuase: power-on}", r"event reset has no field 'cuase' \(did you mean cause\?\); "
                                                        r"its fields are cause"),
    ("wait-event: {type: key, pressed: 1}", r"key\.pressed is a boolean \(true or false\), not '1'"),
    ("wait-event: {type: key, pressed: yes}", r"key\.pressed is a boolean"),
    ("wait-event: {type: leds, value: lots}", r"leds\.value is an integer"),
    ("wait-event: {type: leds, value: [1, 2]}", r"leds\.value is a single integer"),
    ("wait-event: {type: reset, cause: brownout}", r"reset\.cause is one of power-on, watchdog, software, external, "
                                                   r"not 'brownout'"),
    ("wait-event: {type: display, codes: 135}", r"display\.codes is a list of integers"),
    ("wait-event: {pin: RB2}", r"needs the event's type"),
    ("expect-no-event: {type: [key]}", r"type wants a single name"),
    ("wait-dispaly: \"000000\"", r"unknown step 'wait-dispaly' \(did you mean wait-display\?\)"),
    ("wait-serial: \"x\"", r"unknown step 'wait-serial'; the steps are delay, .*wait-uart"),
    ("press: RB9", r"no key on RB9 \(the keys: key1, key2, key3, key4"),
]
for step, pattern in bad:
    path = scenario("bad", [step])
    p = vb("test", path)
    err = p.stderr.strip()
    check(p.returncode == 2 and re.search(r"bad\.yaml:5: .*" + pattern, err) and len(err.splitlines()) == 1,
          "%s: exit %d, %r" % (step, p.returncode, err))

# --- typed matching ----------------------------------------------------------------
# thermoscope at 25.5 degC: raw 408 written in hex matches, the display's
# codes match as a list, and matchers that must fail do.
typed = scenario("typed", [
    "wait-event: {type: onewire, what: convert-done, raw: 0x198}",
    "wait-event: {type: display, text: \"tP-25.5\", codes: [135, 140, 191, 164, 18, 146]}",
    "expect-no-event: {type: onewire, what: convert-done, raw: 409}",
    "press: key3",
    "delay: 1ms",
    "expect-no-event: {type: key, pressed: false}",
], image="thermoscope", limit="3s", extra="set:\n  ds18b20.temp_c: 25.5\n")
p = vb("test", typed)
check(p.returncode == 0 and "1 passed, 0 failed" in p.stdout, "typed matchers: exit %d %s" % (p.returncode, p.stderr))

must_fail = scenario("must_fail", ["press: key1", "delay: 1ms", "expect-no-event: {type: key, pin: RB2, pressed: true}"])
p = vb("test", must_fail)
check(p.returncode == 1 and re.search(r"must_fail\.yaml:7: step 3 \(expect-no-event\): an event "
                                      r"\{type: key, pin: RB2, pressed: true\} happened at 0\.000 s", p.stderr),
      "a matching expect-no-event: exit %d %r" % (p.returncode, p.stderr))
never = scenario("never", ["wait-event: {type: key, pressed: true}"], limit="20ms")
p = vb("test", never)
check(p.returncode == 42 and "waiting for an event {type: key, pressed: true}" in p.stderr,
      "wait-event without a match: exit %d %r" % (p.returncode, p.stderr))

# --- several files -----------------------------------------------------------------
cli = os.path.join(here, "cli")
p = vb("test", os.path.join(cli, "pass.yaml"), os.path.join(cli, "fail_expect.yaml"), os.path.join(cli, "timeout.yaml"),
       os.path.join(cli, "unknown_step.yaml"), typed)
out = p.stdout.strip().splitlines()
check(p.returncode == 1 and out[-1:] == ["2 passed, 3 failed"], "several files: exit %d, %r" % (p.returncode, out))
for name in ("fail_expect.yaml:6", "timeout.yaml:6", "unknown_step.yaml:5"):
    check(name in p.stderr, "several files: nothing on stderr about %s" % name)

suite = os.path.join(work, "suite")
os.makedirs(suite)
shutil.copy(os.path.join(cli, "pass.yaml"), suite)
shutil.copy(os.path.join(cli, "pass.yaml"), os.path.join(suite, "again.yaml"))
with open(os.path.join(suite, "notes.txt"), "w") as f:
    f.write("not a scenario\n")
# The image is named, not a path, so the copies run from anywhere.
p = vb("test", suite)
check(p.returncode == 0 and p.stdout.strip() == "2 passed, 0 failed", "a directory: exit %d %r" % (p.returncode, p.stdout))
p = vb("test", os.path.join(cli, "pass.yaml"))
check(p.returncode == 0 and p.stdout.strip() == "1 passed, 0 failed", "one file: %r" % p.stdout)

for f in failed:
    print("FAIL:", f)
sys.exit(1 if failed else 0)
