"""The HT1621 three-wire bus as a logic analyser sees it in a vboard VCD.

phases(path, cs, wr, data) measures, independently of the device model, every
phase the HT1621 data sheet bounds (3 V figures):

  wr-low, wr-high   WR low / high while CS is low            >= 3340 ns
  data-setup        last DATA change before a WR rising edge  >= 120 ns
  data-hold         WR rising edge to the next DATA change    >= 120 ns
  cs-setup          CS falling edge to the first WR edge      >= 100 ns
  cs-hold           last WR rising edge to CS rising          >= 100 ns
  cs-high           CS high between two frames                >= 250 ns

and frames(): the bits of every frame (DATA at each WR rising edge while CS is
low), with the levels of CS, WR and DATA right after CS rose.

usage (a measurement): ht1621bus.py VCD [CS WR DATA]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vcdscan import Signals  # noqa: E402

MIN_NS = {"wr-low": 3340, "wr-high": 3340, "data-setup": 120, "data-hold": 120,
          "cs-setup": 100, "cs-hold": 100, "cs-high": 250}


def _edges(sig, names):
    """[(t, name, level)] of every change of the named signals, in time order."""
    return [(t, n, v) for t, n, v in sig.events if n in names]


def analyse(path, cs="RD9", wr="RD10", data="RD11"):
    """Returns (phases, frames): phases {name: [widths in ns]}, frames
    [{"bits": [...], "start": t, "end": t, "after": (cs, wr, data)}]."""
    sig = Signals(path)
    level = {cs: 1, wr: 1, data: 1}
    phases = {k: [] for k in MIN_NS}
    frames = []
    last = {cs: None, wr: None, data: None}
    first_wr_edge_seen = True
    last_rise = None
    hold_open = False
    frame = None
    for t, n, v in _edges(sig, {cs, wr, data}):
        if level[n] == v:
            continue
        level[n] = v
        if n == cs:
            if v == 0:
                if last[cs] is not None:
                    phases["cs-high"].append(t - last[cs])
                first_wr_edge_seen = False
                last_rise = None
                hold_open = False
                frame = {"bits": [], "start": t}
            else:
                if last_rise is not None:
                    phases["cs-hold"].append(t - last_rise)
                if frame is not None:
                    frame["end"] = t
                    frames.append(frame)
                frame = None
            last[cs] = t
        elif n == wr:
            if level[cs] == 0:
                if not first_wr_edge_seen:
                    phases["cs-setup"].append(t - last[cs])
                    first_wr_edge_seen = True
                if last[wr] is not None and last[wr] > last[cs]:
                    phases["wr-high" if v == 0 else "wr-low"].append(t - last[wr])
                if v == 1:
                    if last[data] is not None:
                        phases["data-setup"].append(t - last[data])
                    last_rise = t
                    hold_open = True
                    if frame is not None:
                        frame["bits"].append(level[data])
            last[wr] = t
        else:
            if level[cs] == 0 and hold_open:
                phases["data-hold"].append(t - last_rise)
            hold_open = False
            last[data] = t
    # levels right after each CS rise
    for f in frames:
        st = {cs: 1, wr: 1, data: 1}
        for t, n, v in _edges(sig, {cs, wr, data}):
            if t > f["end"]:
                break
            st[n] = v
        f["after"] = (st[cs], st[wr], st[data])
    return phases, frames


def violations(phases):
    return {k: [w for w in v if w < MIN_NS[k]] for k, v in phases.items() if any(w < MIN_NS[k] for w in v)}


def main():
    path = sys.argv[1]
    pins = sys.argv[2:5] if len(sys.argv) >= 5 else ["RD9", "RD10", "RD11"]
    phases, frames = analyse(path, *pins)
    for k, v in phases.items():
        if v:
            print("%-10s n=%-5d min %6d ns  max %8d ns  (data sheet >= %d ns)" % (k, len(v), min(v), max(v), MIN_NS[k]))
    print("frames:", len(frames), "bits per frame:", sorted({len(f["bits"]) for f in frames}))


if __name__ == "__main__":
    main()
