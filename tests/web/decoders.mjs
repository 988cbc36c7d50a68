// The timing panel's bus decoders (the <script id="decoders"> of the page
// vboard serves), fed edges made here from the bus rules: bytes, errors and
// the edge cases each decoder must get right, and a stream cut into pieces
// (one message per slice of board time) giving the same result as whole.
//
// usage: node decoders.mjs PAGE_HTML
import fs from "node:fs";
import vm from "node:vm";

const html = fs.readFileSync(process.argv[2], "utf8");
const m = /<script id="decoders">([\s\S]*?)<\/script>/.exec(html);
if (!m) { console.log("FAIL: no decoders script in the page"); process.exit(1); }
const ctx = {};
vm.runInNewContext(m[1] + "\nthis.Decoders = Decoders;", ctx);
const { Decoders } = ctx;

let failed = 0;
function check(ok, what) { if (!ok) { failed++; console.log("FAIL", what); } }

// Feeds [t, role, level] edges (sorted here), cutting the stream at `cuts`
// (until() at each), as the page does with its messages.
function run(dec, edges, end, cuts = []) {
  edges = [...edges].sort((a, b) => a[0] - b[0]);
  const stops = [...cuts, end].sort((a, b) => a - b);
  let i = 0;
  for (const stop of stops) {
    while (i < edges.length && edges[i][0] < stop) { const [t, role, l] = edges[i++]; dec.edge(role, t, l); }
    dec.until(stop);
  }
}
// Levels to edges: a line's level over time as changes only.
function changes(role, seq, level0) {
  const out = [];
  let l = level0;
  for (const [t, v] of seq) if (v !== l) { out.push([t, role, v]); l = v; }
  return out;
}

// ---- UART: 8N1 at 9600 baud ----
const BIT = 1e9 / 9600;
function uartFrames(bytes, { gap = 3 * BIT, stop = 1, t = 1e6 } = {}) {
  const seq = [];
  for (const b of bytes) {
    const bits = [0, ...Array.from({ length: 8 }, (_, i) => (b >> i) & 1), stop];
    bits.forEach((v, k) => seq.push([t + k * BIT, v]));
    seq.push([t + 10 * BIT, 1]);
    t += 10 * BIT + gap;
  }
  return { edges: changes("RX", seq, 1), end: t + 20 * BIT };
}
function uart(edges, end, cuts) {
  const out = [];
  const d = Decoders.uart(9600, out);
  run(d, edges, end, cuts);
  return out;
}
{
  const bytes = [0x48, 0x69, 0x00, 0xff, 0x55, 0x0d, 0x0a];
  const f = uartFrames(bytes);
  const got = uart(f.edges, f.end).map((a) => a.value);
  check(JSON.stringify(got) === JSON.stringify(bytes), `uart: bytes ${got}`);
  const back = uartFrames(bytes, { gap: 0 });
  check(JSON.stringify(uart(back.edges, back.end).map((a) => a.value)) === JSON.stringify(bytes), "uart: frames back to back");
  // Cut at every 0.37 bit: samples due after a cut come with the next piece.
  const cuts = [];
  for (let t = 1e6; t < f.end; t += 0.37 * BIT) cuts.push(t);
  check(JSON.stringify(uart(f.edges, f.end, cuts).map((a) => a.value)) === JSON.stringify(bytes), "uart: the same across messages");
  const bad = uartFrames([0x41], { stop: 0 });
  const fe = uart(bad.edges, bad.end);
  check(fe.length === 1 && fe[0].kind === "framing", `uart: a low stop bit is a framing error (${JSON.stringify(fe)})`);
  const glitch = uart([[1e6, "RX", 0], [1e6 + 10e3, "RX", 1]], 1e6 + 20 * BIT);
  check(glitch.length === 0, `uart: a pulse shorter than half a bit is no start bit (${JSON.stringify(glitch)})`);
  const first = uart(f.edges, f.end)[0];
  check(Math.abs(first.t0 - 1e6) < 1 && Math.abs(first.t1 - first.t0 - 10 * BIT) < 1, "uart: a byte spans its frame");
}

// ---- I2C ----
// A transfer as the bus carries it: SDA changes while SCL is low, S and P
// while it is high; the receiver's acknowledge drives SDA in the ninth clock.
function i2cBus(parts) {
  const H = 5000, seq = [];  // half a clock, ns
  let t = 10000, scl = 1, sda = 1;
  const put = (c, d) => { if (c !== undefined) scl = c; if (d !== undefined) sda = d; seq.push([t, scl, sda]); };
  const clockBit = (b) => { put(0); t += H / 2; put(undefined, b); t += H / 2; put(1); t += H; };
  for (const p of parts) {
    if (p === "S") {
      // A repeated start: SCL low, SDA released, SCL high, then SDA falls.
      if (seq.length) { put(0); t += H / 2; put(undefined, 1); t += H / 2; put(1); t += H; }
      put(undefined, 0); t += H;
    }
    else if (p === "P") { put(0); t += H / 2; put(undefined, 0); t += H / 2; put(1); t += H; put(undefined, 1); t += 2 * H; }
    else if (p.bits) p.bits.forEach(clockBit);
    else { const [byte, ack] = p; for (let i = 7; i >= 0; --i) clockBit((byte >> i) & 1); clockBit(ack ? 0 : 1); }
  }
  const edges = [];
  let ls = 1, ld = 1;
  for (const [tt, c, d] of seq) {
    if (c !== ls) { edges.push([tt, "SCL", c]); ls = c; }
    if (d !== ld) { edges.push([tt + 1, "SDA", d]); ld = d; }
  }
  return { edges, end: t + 1000 };
}
function i2c(bus, cuts) {
  const out = [];
  const d = Decoders.i2c(out);
  d.set({ SCL: 1, SDA: 1 });
  run(d, bus.edges, bus.end, cuts);
  return out.map((a) => a.kind === "address" ? `@${a.value.toString(16)}${a.rw}${a.ack ? "" : "N"}` :
    a.kind === "data" ? `${a.value.toString(16)}${a.rw}${a.ack ? "" : "N"}` : a.kind);
}
{
  const rd = i2cBus(["S", [0xa0, true], [0x00, true], [0x01, true], "S", [0xa1, true], [0x80, true], [0x3c, false], "P"]);
  const want = ["start", "@50W", "0W", "1W", "restart", "@50R", "80R", "3cRN", "stop"];
  check(JSON.stringify(i2c(rd)) === JSON.stringify(want), `i2c: write then repeated start and read: ${i2c(rd)}`);
  const cuts = [];
  for (let t = 0; t < rd.end; t += 3333) cuts.push(t);
  check(JSON.stringify(i2c(rd, cuts)) === JSON.stringify(want), "i2c: the same across messages");
  const nack = i2cBus(["S", [0xae, false], "P"]);
  check(JSON.stringify(i2c(nack)) === JSON.stringify(["start", "@57WN", "stop"]), `i2c: an address nobody answers: ${i2c(nack)}`);
  // A stop in the middle of a byte ends it: no byte, and the next start
  // is a start again.
  const stopped = i2cBus(["S", [0xa0, true], { bits: [1, 1, 1] }, "P", "S", [0xa0, true], "P"]);
  check(JSON.stringify(i2c(stopped)) === JSON.stringify(["start", "@50W", "stop", "start", "@50W", "stop"]),
    `i2c: a stop inside a byte ends it without a byte: ${i2c(stopped)}`);
}

// ---- SPI (modes 0 and 3) ----
function spiBus(pairs, { csHighAfter = null } = {}) {
  const H = 200, edges = [[1000, "CS", 0]];
  let t = 2000, di = 1, dout = 1, bit = 0;
  for (const [a, b] of pairs)
    for (let i = 7; i >= 0; --i, ++bit) {
      const na = (a >> i) & 1, nb = (b >> i) & 1;
      if (na !== di) { edges.push([t, "DI", na]); di = na; }
      if (nb !== dout) { edges.push([t, "DO", nb]); dout = nb; }
      edges.push([t + H, "SCK", 1], [t + 2 * H, "SCK", 0]);
      t += 2 * H;
      if (csHighAfter === bit) { edges.push([t + 10, "CS", 1], [t + 100, "CS", 0]); t += 200; }
    }
  edges.push([t + 500, "CS", 1]);
  return { edges, end: t + 1000 };
}
function spi(bus) {
  const out = [];
  const d = Decoders.spi(out, true);
  d.set({ SCK: 0, CS: 1, DI: 1, DO: 1 });
  run(d, bus.edges, bus.end);
  return out.map((a) => `${a.kind}:${a.value.toString(16)}`);
}
{
  const got = spi(spiBus([[0x40, 0xff], [0x00, 0x01], [0x95, 0x5a]]));
  check(JSON.stringify(got) === JSON.stringify(["mosi:40", "miso:ff", "mosi:0", "miso:1", "mosi:95", "miso:5a"]), `spi: bytes both ways: ${got}`);
  // Chip select rising after 3 bits drops them: the bytes after start afresh.
  const cs = spi(spiBus([[0xff, 0xff], [0x12, 0x34]], { csHighAfter: 2 }));
  // 11111 of the first byte and 000 / 001 of the second make one byte.
  check(JSON.stringify(cs) === JSON.stringify(["mosi:f8", "miso:f9"]), `spi: a deselect inside a byte starts the next afresh: ${cs}`);
  const none = [];
  const d = Decoders.spi(none, true);
  d.set({ SCK: 0, CS: 1, DI: 0, DO: 0 });
  run(d, spiBus([[0x12, 0x34]]).edges.filter((e) => e[1] !== "CS"), 1e6);
  check(none.length === 0, "spi: clocks while deselected are no bytes");
  // Mode 3: the clock idles high, data changes at its fall and is taken at
  // its rise, as in mode 0.
  const idleHigh = spiBus([[0xa5, 0x3c]]);
  idleHigh.edges = idleHigh.edges.map(([t, role, l]) => role === "SCK" ? [l ? t - 200 : t, role, l ? 0 : 1] : [t, role, l]);
  const m3 = [];
  const d3 = Decoders.spi(m3, true);
  d3.set({ SCK: 1, CS: 1, DI: 1, DO: 1 });
  run(d3, idleHigh.edges, idleHigh.end);
  const got3 = m3.map((a) => `${a.kind}:${a.value.toString(16)}`);
  check(JSON.stringify(got3) === JSON.stringify(["mosi:a5", "miso:3c"]), `spi: mode 3: ${got3}`);
}

// ---- 1-Wire ----
function owBus(items) {
  const edges = [];
  let t = 1000;
  const low = (w, rest) => { edges.push([t, "DQ", 0], [t + w, "DQ", 1]); t += w + rest; };
  for (const it of items) {
    if (it === "reset") low(480e3, 30e3);
    else if (it === "short") low(400e3, 30e3);
    else if (it === "presence") low(120e3, 330e3);
    else for (let i = 0; i < 8; ++i) low((it >> i) & 1 ? 6e3 : 60e3, 10e3);
  }
  return { edges, end: t + 1e3 };
}
function ow(bus) {
  const out = [];
  run(Decoders.onewire(out), bus.edges, bus.end);
  return out.map((a) => a.kind === "byte" ? a.value.toString(16) : a.kind);
}
{
  const got = ow(owBus(["reset", "presence", 0xcc, 0x44]));
  check(JSON.stringify(got) === JSON.stringify(["reset", "presence", "cc", "44"]), `onewire: reset, presence, bytes LSB first: ${got}`);
  const short = ow(owBus(["short", 0xff]));
  check(!short.includes("reset"), `onewire: a 400 us low is no reset: ${short}`);
  const absent = ow(owBus(["reset", 0xbe]));
  check(JSON.stringify(absent.slice(0, 2)) === JSON.stringify(["reset", "presence"]) && absent.length === 2,
    `onewire: after a reset the next low is taken as the presence pulse: ${absent}`);
}

// ---- HT1621 three-wire ----
// Frames as [bits...] strings of 0/1 sent between a CS fall and rise; DATA
// changes while WR is low and is taken at WR's rise, 4 us each phase.
function htBus(frames, { csGlitch = false } = {}) {
  const edges = [];
  let t = 1000, data = 1, wr = 1;
  const set = (role, l) => { edges.push([t, role, l]); };
  for (const f of frames) {
    set("CS", 0); t += 1000;
    for (const b of f) {
      set("WR", 0); wr = 0; t += 500;
      if (+b !== data) { data = +b; set("DATA", data); }
      t += 3500;
      set("WR", 1); wr = 1; t += 4000;
    }
    set("CS", 1); t += 2000;
    if (csGlitch) { set("WR", 0); t += 4000; set("WR", 1); t += 4000; }
  }
  return { edges, end: t + 1000 };
}
function ht(frames, opts) {
  const out = [];
  const bus = htBus(frames, opts);
  run(Decoders.ht1621(out), bus.edges, bus.end, [bus.end / 3]);
  return out.map((a) => a.kind === "data" ? `${a.addr}=${a.value}` : a.kind === "cut" ? `cut${a.value}` : a.text);
}
{
  const cmd = (c) => c.toString(2).padStart(8, "0") + "0";
  const cases = [
    // several commands after one mode, as the part takes them
    ["commands", ["100" + cmd(0x01) + cmd(0x18) + cmd(0x29) + cmd(0x03)], ["CMD", "SYS EN", "RC 256K", "BIAS 1/3 4COM", "LCD ON"]],
    ["bias, frequency and an unnamed code", ["100" + cmd(0x28) + cmd(0x24) + cmd(0xA3) + cmd(0x31)], ["CMD", "BIAS 1/2 4COM", "BIAS 1/2 3COM", "F8", "CMD 31"]],
    // address MSB first, nibbles D0 first, the address stepping
    ["a write of three nibbles", ["101" + "001000" + "1000" + "0001" + "1111"], ["WRITE", "@08", "8=1", "9=8", "10=15"]],
    ["the address wraps at 6 bits", ["101" + "111111" + "0100" + "1100"], ["WRITE", "@3F", "63=2", "0=3"]],
    // CS high ends a frame; bits short of an item are reported, not taken
    ["a cut command", ["100" + "0000"], ["CMD", "cut4"]],
    ["a cut nibble, then a new frame", ["101" + "000001" + "11", "100" + cmd(0x02)], ["WRITE", "@01", "cut2", "CMD", "LCD OFF"]],
    ["a read gives its address only", ["110" + "000011" + "0000"], ["READ", "@03"]],
    ["an unknown mode", ["111" + "000000000"], ["ID 111"]],
  ];
  for (const [what, frames, want] of cases) {
    const got = ht(frames);
    check(JSON.stringify(got) === JSON.stringify(want), `ht1621: ${what}: ${JSON.stringify(got)}`);
  }
  // WR clocks while CS is high are no bits
  const glitch = ht(["100" + cmd(0x03), "100" + cmd(0x02)], { csGlitch: true });
  check(JSON.stringify(glitch) === JSON.stringify(["CMD", "LCD ON", "CMD", "LCD OFF"]), `ht1621: WR with CS high: ${JSON.stringify(glitch)}`);
}

if (failed) { console.log(`${failed} failed`); process.exit(1); }
console.log("all passed");
