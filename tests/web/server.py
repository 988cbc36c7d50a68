#!/usr/bin/env python3
"""The web view's server without a browser: raw HTTP and WebSocket.

  - options: bad --web addresses and a non-loopback one without
    --web-allow-remote are usage errors (exit 2);
  - http: the page, unknown paths, other methods, a malformed request, a
    Host that is not loopback (DNS rebinding) and a foreign Origin;
  - websocket: a foreign Origin is refused; the page's own gets the board's
    events; bad commands (unknown device, unknown command, malformed key)
    come back as errors and the board runs on; a tab that vanishes without
    a close frame is forgotten and the server keeps serving;
  - pins: a page's pin list (bad names, too many, duplicates) and the
    edges it gets: only its own pins, levels and times that add up, dense
    spans counted as thinned when a fast bus exceeds the page's budget; a
    page that vanishes while watching pins leaves the others served;
  - determinism: the events of a run with the web view (and a page
    watching pins) are those of a run without it.
usage: server.py VBOARD FIRMWARE_DIR WORKDIR
"""
import base64
import json
import os
import re
import socket
import subprocess
import sys
import time

VBOARD, FIRMWARE, WORK = sys.argv[1:4]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL", what)


def start(image, *extra):
    p = subprocess.Popen([VBOARD, "run", os.path.join(FIRMWARE, image + ".elf"), "--web", "127.0.0.1:0", *extra],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    line = p.stderr.readline()
    m = re.search(r"web view on http://127\.0\.0\.1:(\d+)/", line)
    if not m:
        p.kill()
        raise SystemExit("no address from vboard: " + line + p.stderr.read())
    return p, int(m.group(1))


def http(port, raw):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(raw)
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    return data


def status_of(resp):
    m = re.match(rb"HTTP/1\.[01] (\d{3})", resp)
    return int(m.group(1)) if m else None


def ws_open(port, origin=None, host=None):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    hdr = (f"GET /ws HTTP/1.1\r\nHost: {host or f'127.0.0.1:{port}'}\r\nUpgrade: websocket\r\n"
           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n")
    if origin:
        hdr += f"Origin: {origin}\r\n"
    s.sendall((hdr + "\r\n").encode())
    resp = b""
    while b"\r\n\r\n" not in resp:
        chunk = s.recv(1)
        if not chunk:
            break
        resp += chunk
    return s, status_of(resp)


def ws_send(s, text):
    data = text.encode()
    mask = os.urandom(4)
    head = bytes([0x81])
    n = len(data)
    head += bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, "big")
    s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))


class Frames:
    def __init__(self, s):
        self.s, self.buf = s, b""

    def _need(self, n):
        while len(self.buf) < n:
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk

    def events(self):
        """Yields the events of the text frames as they come."""
        while True:
            self._need(2)
            op, n = self.buf[0] & 0x0F, self.buf[1] & 0x7F
            off = 2
            if n == 126:
                self._need(4)
                n, off = int.from_bytes(self.buf[2:4], "big"), 4
            elif n == 127:
                self._need(10)
                n, off = int.from_bytes(self.buf[2:10], "big"), 10
            self._need(off + n)
            payload, self.buf = self.buf[off:off + n], self.buf[off + n:]
            if op == 8:
                return
            if op == 1:
                for line in payload.decode().splitlines():
                    yield json.loads(line)

    def wait(self, pred, timeout=20):
        end = time.time() + timeout
        self.s.settimeout(timeout)
        for e in self.events():
            if pred(e):
                return e
            if time.time() > end:
                break
        return None


def test_options():
    elf = os.path.join(FIRMWARE, "countdigits.elf")
    for bad in ["", "x", "127.0.0.1:", ":80", "127.0.0.1:65536", "127.0.0.1:-1", "host.example:80", "0.0.0.0:0",
                "192.0.2.1:8080", "[::]:0"]:
        r = subprocess.run([VBOARD, "run", elf, "--web", bad, "--for", "1ms"], capture_output=True, text=True)
        check(r.returncode == 2 and "--web" in r.stderr, f"options: --web '{bad}' -> {r.returncode} {r.stderr!r}")
    r = subprocess.run([VBOARD, "run", elf, "--web-allow-remote", "--for", "1ms"], capture_output=True, text=True)
    check(r.returncode == 2 and "--web" in r.stderr, f"options: --web-allow-remote alone -> {r.returncode}")


def test_http_and_ws():
    p, port = start("countdigits")
    try:
        page = http(port, f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        check(status_of(page) == 200 and b"<svg" in page and b"text/html" in page, "http: GET / serves the page")
        check(b"http://" not in page.split(b"\r\n\r\n", 1)[1].replace(b"http://www.w3.org/2000/svg", b""),
              "http: the page loads nothing from elsewhere")
        cases = [
            (b"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n", 404),
            (b"POST / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 0\r\n\r\n", 405),
            (b"POST / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: http://evil.example\r\nContent-Length: 0\r\n\r\n", 403),
            (b"GET / HTTP/1.1\r\nHost: evil.example:%d\r\n\r\n", 403),
            (b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: http://evil.example\r\n\r\n", 403),
            (b"GET / HTTP/1.1\r\n\r\n", 403),  # no Host at all
            (b"\x00\x01garbage\r\n\r\n", 400),
        ]
        for raw, want in cases:
            req = raw % port if b"%d" in raw else raw
            got = status_of(http(port, req))
            check(got == want, f"http: {req[:40]!r} -> {got}, want {want}")

        s, st = ws_open(port, origin="http://evil.example")
        check(st != 101, f"websocket: foreign Origin -> {st}")
        s.close()
        s, st = ws_open(port, origin=f"http://localhost:{port}", host=f"localhost:{port}")
        check(st == 101, f"websocket: own Origin via localhost -> {st}")
        s.close()

        s, st = ws_open(port, origin=f"http://127.0.0.1:{port}")
        check(st == 101, f"websocket: own Origin -> {st}")
        f = Frames(s)
        check(f.wait(lambda e: e["type"] == "hello" and any(d["name"] == "key1" for d in e["devices"])) is not None,
              "websocket: hello lists the devices")
        check(f.wait(lambda e: e["type"] == "display") is not None, "websocket: display events arrive")
        for cmd, pattern in [("key nosuch down", "no key nosuch"), ("key key1 sideways", "down or up"),
                             ("set nosuch.x=1", "nosuch"), ("set ds18b20", ""), ("frobnicate", "unknown command"),
                             ("speed x3", "speed"), ("x" * 5000, "too long")]:
            ws_send(s, cmd)
            e = f.wait(lambda e: e["type"] == "web-error")
            check(e is not None and pattern in e["message"], f"websocket: '{cmd[:20]}' -> {e}")
        ws_send(s, "key RB2 down")
        e = f.wait(lambda e: e["type"] == "key")
        check(e is not None and e["pin"] == "RB2" and e["pressed"], f"websocket: a key by its pin -> {e}")
        t = f.wait(lambda e: e["type"] == "status")["t_ns"]
        later = f.wait(lambda e: e["type"] == "status" and e["t_ns"] > t + 100_000_000)
        check(later is not None and later["pages"] == 1, "websocket: the board runs on after bad commands")
        # A tab that vanishes: the socket dies without a close frame.
        s.shutdown(socket.SHUT_RDWR)
        s.close()
        s2, st = ws_open(port, origin=f"http://127.0.0.1:{port}")
        f2 = Frames(s2)
        check(f2.wait(lambda e: e["type"] == "key" and e["pin"] == "RB2" and e["pressed"]) is not None,
              "websocket: a new page gets the current state first")
        e = f2.wait(lambda e: e["type"] == "status" and e["pages"] == 1, timeout=30)
        check(e is not None, "websocket: a vanished tab is forgotten")
        check(status_of(http(port, f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())) == 200,
              "http: still serving after a vanished tab")
        p.terminate()
        check(f2.wait(lambda e: e["type"] == "exit") is not None, "websocket: the page is told vboard exits")
        s2.close()
        check(p.wait(timeout=20) == 143, "exit status after SIGTERM")
    finally:
        p.kill()
        p.wait()


def test_slow_tab():
    # A page that reads nothing while another presses a key back and forth
    # as fast as it can: what the silent page does not take is dropped and
    # counted, and the board and the other page go on.
    import threading
    p, port = start("keypoll")
    try:
        slow = socket.socket()
        slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        slow.connect(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        slow.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        s, st = ws_open(port, origin=f"http://127.0.0.1:{port}")
        s.settimeout(60)
        seen = {"status": [], "keys": 0, "told_dropped": 0}

        def read():
            try:
                for e in Frames(s).events():
                    if e["type"] == "status":
                        seen["status"].append(e)
                    elif e["type"] == "key":
                        seen["keys"] += 1
                    elif e["type"] == "web-dropped":
                        seen["told_dropped"] = e["count"]
            except (OSError, EOFError):
                pass

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        ws_send(s, "speed max")
        end = time.time() + 60
        while time.time() < end and not (seen["status"] and seen["status"][-1]["dropped"] > 0):
            for _ in range(100):
                ws_send(s, "key key1 down")
                ws_send(s, "key key1 up")
            time.sleep(0.01)
        st0 = seen["status"][-1] if seen["status"] else None
        check(st0 is not None and st0["dropped"] > 0 and st0["pages"] == 2,
              f"slow tab: messages for it are dropped and counted ({st0})")
        time.sleep(2)
        st1 = seen["status"][-1]
        check(st1["t_ns"] > st0["t_ns"] and seen["keys"] > 10000 and seen["told_dropped"] == 0,
              f"slow tab: the board and the other page go on ({st1}, {seen['keys']} key events)")
        slow.close()
        s.close()
    finally:
        p.terminate()
        p.wait()


def edge_messages(f, n, timeout=20):
    out = []
    end = time.time() + timeout
    while len(out) < n and time.time() < end:
        e = f.wait(lambda e: e["type"] in ("edges", "web-error"), timeout=max(1, end - time.time()))
        if e is None:
            break
        out.append(e)
    return out


def test_pins():
    p, port = start("keypoll")
    try:
        s, _ = ws_open(port, origin=f"http://127.0.0.1:{port}")
        f = Frames(s)
        hello = f.wait(lambda e: e["type"] == "hello")
        check(hello is not None and hello["max_pins"] == 16 and ["RF8", "U1TX"] in hello["aliases"] and
              any(d["name"] == "eeprom" and d["roles"] == ["SCL", "SDA"] for d in hello["devices"]),
              f"pins: hello gives roles, aliases and the limit ({hello and hello.get('aliases')})")
        too_many = ",".join(f"RB{i}" for i in range(16)) + ",RE0"
        for cmd, pattern in [("pins NOSUCH", "no pin NOSUCH"), ("pins RB2,,RZ9", "no pin RZ9"),
                             ("pins " + too_many, "at most 16 pins"), ("pins " + "X" * 300, "no pin XXXXXXXXXXXXXXXX ")]:
            ws_send(s, cmd)
            e = f.wait(lambda e: e["type"] in ("web-error", "pins", "edges"))
            check(e is not None and e["type"] == "web-error" and pattern in e["message"],
                  f"pins: '{cmd[:24]}' -> {e}")
        # Nothing chosen so far: no edges for this page.
        t = f.wait(lambda e: e["type"] == "status")["t_ns"]
        e = f.wait(lambda e: e["type"] == "edges" or (e["type"] == "status" and e["t_ns"] > t + 200_000_000))
        check(e is not None and e["type"] == "status", f"pins: no edges before any pin is chosen ({e and e['type']})")

        other, _ = ws_open(port, origin=f"http://127.0.0.1:{port}")
        fo = Frames(other)
        ws_send(other, "pins RE0")
        ws_send(s, "pins U1TX, RB2,RF8")  # RF8 twice, once by its function
        e = f.wait(lambda e: e["type"] in ("pins", "web-error"))
        check(e is not None and e["type"] == "pins" and [x["pin"] for x in e["pins"]] == ["RF8", "RB2"],
              f"pins: the list as taken -> {e}")
        ws_send(s, "key RB2 down")
        msgs = []
        level_rb2 = None
        end = time.time() + 20
        while time.time() < end:
            m = f.wait(lambda e: e["type"] == "edges", timeout=5)
            if m is None:
                break
            msgs.append(m)
            rb2 = m["pins"].get("RB2", {})
            if "t" in rb2:
                level_rb2 = rb2["level"] ^ (len(rb2["t"]) % 2)
                ok_times = sum(rb2["t"]) <= m["to_ns"] - m["from_ns"] and all(d >= 0 for d in rb2["t"])
                check(ok_times, f"pins: edge times inside their message's span ({m})")
                break
        check(msgs and all(set(m["pins"]) == {"RF8", "RB2"} for m in msgs),
              f"pins: edges of this page's pins only ({[sorted(m['pins']) for m in msgs][:3]})")
        check(level_rb2 == 0, f"pins: RB2 ends low with key1 held (level {level_rb2})")
        check(all(a["to_ns"] <= b["from_ns"] for a, b in zip(msgs, msgs[1:])), "pins: messages in board-time order")
        # The page watching RE0 sees RE0 only.
        m = fo.wait(lambda e: e["type"] == "edges")
        check(m is not None and set(m["pins"]) == {"RE0"}, f"pins: the other page gets its own pins ({m})")
        # A tab that vanishes while watching pins: the other goes on.
        s.shutdown(socket.SHUT_RDWR)
        s.close()
        e = fo.wait(lambda e: e["type"] == "status" and e["pages"] == 1, timeout=30)
        check(e is not None, "pins: the vanished tab is forgotten")
        t = e["t_ns"] if e else 0
        ws_send(other, "pins RB2")
        time.sleep(0.2)
        ws_send(other, "key RB2 up")
        m = fo.wait(lambda e: e["type"] == "edges" and "t" in e["pins"].get("RB2", {}) and e["from_ns"] > t)
        check(m is not None, "pins: the other page still gets edges after the vanished tab")
        ws_send(other, "pins")
        e = fo.wait(lambda e: e["type"] == "pins")
        check(e is not None and e["pins"] == [], f"pins: an empty list stops the edges ({e})")
        other.close()
    finally:
        p.terminate()
        p.wait()


def test_thinning():
    # sectorlab's SPI clock against a budget of 1000 edges a second: the SD
    # card's bursts come as dense spans, RG9 (chip select) edge by edge.
    p, port = start("sectorlab", "--no-strict", "--web-edge-rate", "1000")
    try:
        s, _ = ws_open(port, origin=f"http://127.0.0.1:{port}")
        f = Frames(s)
        ws_send(s, "pins SCK2,RG9")
        ws_send(s, "speed max")
        dense = f.wait(lambda e: e["type"] == "edges" and "dense" in e["pins"]["RG6"], timeout=60)
        check(dense is not None and dense["thinned"] > 0, f"thinning: a dense span, counted ({dense})")
        if dense:
            d = dense["pins"]["RG6"]
            start_, end_, n = d["dense"]
            check(0 <= start_ <= end_ <= dense["to_ns"] - dense["from_ns"] and n > 0 and
                  d["end"] == d["level"] ^ (n % 2), f"thinning: the span's times, count and end level agree ({d})")
        cs = f.wait(lambda e: e["type"] == "edges" and "t" in e["pins"]["RG9"], timeout=60)
        check(cs is not None, "thinning: a slow pin's edges still come one by one")
        s.close()
    finally:
        p.terminate()
        p.wait()


def test_determinism():
    # The same run, once with the web view and a page watching.
    out = []
    for web in (False, True):
        path = os.path.join(WORK, f"events-{int(web)}.jsonl")
        args = [VBOARD, "run", os.path.join(FIRMWARE, "keypoll.elf"), "--for", "2500ms", "--events", path,
                "--set", "key1.pressed=1"]
        if not web:
            subprocess.run(args, check=True, stderr=subprocess.DEVNULL)
        else:
            p = subprocess.Popen(args + ["--web", "127.0.0.1:0"], stderr=subprocess.PIPE, text=True)
            port = int(re.search(r":(\d+)/", p.stderr.readline()).group(1))
            s, _ = ws_open(port, origin=f"http://127.0.0.1:{port}")
            ws_send(s, "pins RB2,RE0,RE7,RF8")
            ws_send(s, "speed max")
            Frames(s).wait(lambda e: e["type"] == "exit", timeout=120)
            s.close()
            check(p.wait(timeout=120) == 0, "determinism: the web run ends at --for with 0")
        with open(path) as fh:
            out.append(fh.read())
    check(len(out[0]) > 1000 and out[0] == out[1], "determinism: the same events with and without the web view")


test_options()
test_http_and_ws()
test_slow_tab()
test_pins()
test_thinning()
test_determinism()
if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
print("all passed")
