"""Reads a VCD written by vboard (--vcd) and cuts the display scan into slots.

A slot is an interval in which exactly one digit select (RB8..RB13) is low
for longer than `min_slot`; its code is the segment byte (RD0..RD7, bit 0 =
a) at the middle of the slot.
"""


def read_vcd(path):
    """Returns (names in order, {name: [(t_ns, level), ...]}, end time)."""
    ids, names, changes = {}, [], {}
    t = 0
    with open(path) as f:
        in_defs = True
        for line in f:
            line = line.strip()
            if not line:
                continue
            if in_defs:
                if line.startswith("$var"):
                    parts = line.split()
                    ids[parts[3]] = parts[4]
                    names.append(parts[4])
                    changes[parts[4]] = []
                elif line.startswith("$enddefinitions"):
                    in_defs = False
                continue
            if line[0] == "#":
                t = int(line[1:])
            elif line[0] in "01":
                changes[ids[line[1:]]].append((t, int(line[0])))
    return names, changes, t


class Signals:
    """Level of every signal at any time, by stepping through all changes."""

    def __init__(self, path):
        self.names, self.changes, self.end = read_vcd(path)
        events = []
        for n, ch in self.changes.items():
            for t, v in ch:
                events.append((t, n, v))
        events.sort(key=lambda e: e[0])
        self.events = events

    def timeline(self, wanted):
        """Yields (t, {name: level}) after each instant at which a wanted signal changed."""
        state = {}
        i = 0
        ev = self.events
        while i < len(ev):
            t = ev[i][0]
            changed = False
            while i < len(ev) and ev[i][0] == t:
                _, n, v = ev[i]
                if state.get(n) != v:
                    state[n] = v
                    changed |= n in wanted
                i += 1
            if changed:
                yield t, dict(state)


SEGS = ["RD%d" % i for i in range(8)]
SELS = ["RB%d" % (8 + d) for d in range(6)]


def slots(sig, min_slot_ns=50_000):
    """[(start, end, digit, code)] and [(start, end, selected digits)] of the
    intervals in which other than exactly one digit is selected."""
    points = list(sig.timeline(set(SEGS + SELS)))
    out, odd = [], []
    for k, (t, st) in enumerate(points):
        t_next = points[k + 1][0] if k + 1 < len(points) else sig.end
        sel = [d for d in range(6) if st[SELS[d]] == 0]
        if len(sel) != 1:
            odd.append((t, t_next, sel))
            continue
        code = sum(st[SEGS[s]] << s for s in range(8))
        if out and out[-1][2] == sel[0] and out[-1][1] == t:
            # the same slot continues (a segment change inside it)
            s0, _, d, codes = out[-1]
            out[-1] = (s0, t_next, d, codes + [(t, t_next, code)])
        else:
            out.append((t, t_next, sel[0], [(t, t_next, code)]))
    result = []
    for s0, s1, d, codes in out:
        if s1 - s0 < min_slot_ns:
            odd.append((s0, s1, [d]))
            continue
        mid = (s0 + s1) // 2
        code = next(c for a, b, c in codes if a <= mid < b or b == s1)
        result.append((s0, s1, d, code))
    return result, odd
