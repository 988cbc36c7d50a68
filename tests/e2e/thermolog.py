"""Helpers for the thermoscope end-to-end scripts: run vboard, read its JSON
Lines events, and take apart what the terminal received and what the display
showed. Standard library only."""
import json
import os
import re
import subprocess

LINE_END = "\r\n\r\n"
LABEL = "TpValue: "
# What a reading line may carry: a number (sign, two or three whole digits,
# one tenth) or the dashes of a failed reading.
FIGURES = re.compile(r"^(-?\d{2,3}\.\d|--\.-)$")


class Failures:
    def __init__(self):
        self.items = []

    def check(self, cond, msg):
        if not cond:
            self.items.append(msg)
        return cond

    def report(self, name):
        for m in self.items:
            print("FAIL:", m)
        if self.items:
            print("%s: %d failed checks" % (name, len(self.items)))
            return 1
        print("%s: pass" % name)
        return 0


def run(cmd, ok=(0,)):
    """Runs vboard; returns (rc, stderr). An exit code outside `ok` raises."""
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode not in ok:
        raise RuntimeError("%s: exit %d\n%s%s" % (" ".join(cmd), p.returncode, p.stdout[-2000:], p.stderr[-2000:]))
    return p.returncode, p.stderr


def start(cmd):
    return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(proc, ok=(0,)):
    out, err = proc.communicate()
    if proc.returncode not in ok:
        raise RuntimeError("%s: exit %d\n%s%s" % (" ".join(proc.args), proc.returncode, out[-2000:], err[-2000:]))
    return proc.returncode, err


def events(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def of_type(evs, kind, **fields):
    return [e for e in evs if e["type"] == kind and all(e.get(k) == v for k, v in fields.items())]


def uart_bytes(evs):
    """(t_ns, char) of every byte the terminal received cleanly."""
    return [(e["t_ns"], chr(e["byte"])) for e in evs if e["type"] == "uart-tx"]


def uart_text(evs):
    return "".join(c for _, c in uart_bytes(evs))


def reading_lines(text):
    """The figures of every complete reading line, in order, and whatever is
    left once the lines are taken out (an unfinished last line excepted)."""
    figures, rest, pos = [], [], 0
    for m in re.finditer(re.escape(LABEL) + r"(.*?)" + re.escape(LINE_END), text, re.S):
        rest.append(text[pos:m.start()])
        figures.append(m.group(1))
        pos = m.end()
    tail = text[pos:]
    if LABEL.startswith(tail[: len(LABEL)]):
        tail = ""
    rest.append(tail)
    return figures, "".join(rest)


def display_texts(evs):
    """(t_ns, text) of every change of what the display shows."""
    return [(e["t_ns"], e["text"]) for e in evs if e["type"] == "display"]


def glyphs(text):
    """A display text split into its six positions, each glyph with its point."""
    out = []
    for ch in text:
        if ch == "." and out:
            out[-1] += ch
        else:
            out.append(ch)
    return out


def is_mix(text, old, new):
    """True when every position shows either its old or its new glyph: the
    picture while the scan takes the digits to a new buffer one by one."""
    t, a, b = glyphs(text), glyphs(old), glyphs(new)
    return len(t) == len(a) == len(b) and all(x in (y, z) for x, y, z in zip(t, a, b))


def digits_after_label(text):
    """True when a display text carries a digit after its 't' and sign/P."""
    return any(ch.isdigit() for ch in text[2:])


def yaml_scenario(path, name, image, limit, settings, steps, seed=None):
    """Writes a scenario file. Values are written as JSON strings, which YAML
    reads as double-quoted scalars (escapes such as \\r\\n included)."""
    q = json.dumps
    lines = ["name: %s" % q(name), "image: %s" % q(image), "for: %s" % limit]
    if seed is not None:
        lines.append("seed: %d" % seed)
    if settings:
        lines.append("set:")
        lines += ["  %s: %s" % (k, q(str(v))) for k, v in settings.items()]
    lines.append("steps:")
    for kw, arg in steps:
        if isinstance(arg, dict):
            arg = "{" + ", ".join("%s: %s" % (k, q(str(v))) for k, v in arg.items()) + "}"
        else:
            arg = q(arg)
        lines.append("  - %s: %s" % (kw, arg))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
