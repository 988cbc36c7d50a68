// The web view in a real browser: Debian's Chromium, headless, driven by
// playwright-core. Each case starts vboard with --web on a free port and
// reads the page as a person would: the digits from the SVG's lit segments,
// the LEDs from their lit circles, the console from its text.
//
// usage: node browser.mjs VBOARD FIRMWARE_DIR ARTEFACT_DIR
// Exits 77 (skipped) when Chromium is not installed or cannot start here.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const SKIP = 77;
const [vboard, firmware, artefacts] = process.argv.slice(2);
if (!artefacts) {
  console.error("usage: node browser.mjs VBOARD FIRMWARE_DIR ARTEFACT_DIR");
  process.exit(2);
}
fs.mkdirSync(artefacts, { recursive: true });

let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  console.log("SKIP: playwright-core is not installed (npm ci in tests/web)");
  process.exit(SKIP);
}
let executable = "";
try {
  executable = execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
} catch { /* not found */ }
if (!executable) {
  console.log("SKIP: no chromium on PATH (Debian package chromium)");
  process.exit(SKIP);
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vboard-chromium-"));
// A new empty profile (playwright passes it as --user-data-dir).
const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");  // Chromium refuses root otherwise
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: executable, args, headless: true, timeout: 30000,
    viewport: { width: 1280, height: 900 } });
} catch (err) {
  console.log(`SKIP: chromium cannot start here: ${String(err.message).split("\n")[0]}`);
  fs.rmSync(profile, { recursive: true, force: true });
  process.exit(SKIP);
}

// vboard run IMAGE --web 127.0.0.1:0 ...; resolves to { url, proc, exited }.
function startVboard(image, extra = []) {
  const proc = spawn(vboard, ["run", path.join(firmware, `${image}.elf`), "--web", "127.0.0.1:0", ...extra],
    { stdio: ["ignore", "ignore", "pipe"] });
  let err = "";
  const exited = new Promise((resolve) => proc.on("exit", (code, signal) => resolve({ code, signal })));
  const url = new Promise((resolve, reject) => {
    proc.stderr.on("data", (d) => {
      err += d;
      const m = /web view on (http:\S+)/.exec(err);
      if (m) resolve(m[1]);
    });
    exited.then((s) => reject(new Error(`vboard exited (${s.code}) before serving: ${err}`)));
  });
  return url.then((u) => ({ url: u, proc, exited, stderr: () => err }));
}

// The six digits as drawn: each digit's lit segments mapped to its figure.
const FIGURES = { abcdef: "0", bc: "1", abdeg: "2", abcdg: "3", bcfg: "4", acdfg: "5", acdefg: "6", abc: "7",
  abcdefg: "8", abcdfg: "9", g: "-", defg: "t", abefg: "P", "": " " };
// In the page: reads the digits from the lit segments.
function readDigits([prefix, figures]) {
  let out = "";
  for (let i = 0; i < 6; ++i) {
    const lit = [...document.querySelectorAll(`#${prefix}${i} [data-seg]`)]
      .filter((s) => s.classList.contains("lit")).map((s) => s.dataset.seg);
    const dp = lit.includes("dp");
    const key = lit.filter((s) => s !== "dp").sort().join("");
    out += (figures[key] ?? "?") + (dp ? "." : "");
  }
  return out;
}
async function shownDigits(page, prefix = "digit") {
  return page.evaluate(readDigits, [prefix, FIGURES]);
}
// Records every picture the digits show from now on (window.__seen).
async function watchDigits(page) {
  await page.evaluate(([src, figures]) => {
    const read = eval(`(${src})`);
    window.__seen = [read(["digit", figures])];
    new MutationObserver(() => {
      const d = read(["digit", figures]);
      if (window.__seen[window.__seen.length - 1] !== d) window.__seen.push(d);
    }).observe(document.querySelector("#digits"), { attributes: true, subtree: true });
  }, [readDigits.toString(), FIGURES]);
}
async function waitFor(what, fn, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last.ok) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}
const boardTime = async (page) => Number(await page.textContent("#time"));
// Which parts of the board the page shows (drawn, not display:none).
async function drawnParts(page) {
  return page.evaluate(() => ["digits", "leds", "key1", "lcd", "glass", "lamp-sd", "lamp-eeprom", "uartpanel", "usbpanel", "potctl", "tempctl"]
    .filter((id) => { const n = document.getElementById(id); return n && n.getClientRects().length > 0 && getComputedStyle(n).display !== "none"; }));
}
function expectParts(image, drawn, want, notWant) {
  for (const p of want) if (!drawn.includes(p)) throw new Error(`${image}: ${p} not drawn (drawn: ${drawn})`);
  for (const p of notWant) if (drawn.includes(p)) throw new Error(`${image}: ${p} drawn, the image does not use it (drawn: ${drawn})`);
}
// Ticks pins in the timing panel's picker, as a person would.
async function choosePins(page, pins) {
  await page.waitForSelector("#pinlist input[data-pin]", { state: "attached" });
  if (!(await page.evaluate(() => document.querySelector("#picker").open))) await page.click("#picker summary");
  for (const pin of pins) await page.check(`#pinlist input[data-pin="${pin}"] >> nth=0`);
  await page.click("#picker summary");
}
// The decoded items of one lane as drawn, in time order: the picture is
// frozen and zoomed out until it holds the whole run.
async function decodedLane(page, lane) {
  if ((await page.textContent("#follow")) === "following") await page.click("#follow");
  await page.evaluate(() => { trace.span = 10e9; trace.end = now_ns; drawTrace(); });
  return page.evaluate((lane) => [...document.querySelectorAll(`#trace g.decoded[data-lane="${lane}"] g.ann`)]
    .map((g) => ({ kind: g.dataset.kind, value: g.dataset.value === "" ? null : Number(g.dataset.value),
      ack: g.dataset.ack === undefined ? null : g.dataset.ack === "1", rw: g.dataset.rw, t: Number(g.dataset.t) }))
    .sort((a, b) => a.t - b.t), lane);
}
// A page on a board started with --web-paused: the pins chosen and the
// speed set before the board is resumed.
async function resumeWithPins(context, vb, pins, speed) {
  const page = await context.newPage();
  await page.goto(vb.url);
  await waitFor("the paused board", async () => ({ ok: (await page.textContent("#pause")) === "resume" }));
  await choosePins(page, pins);
  await page.click(`[data-speed=${speed}]`);
  await page.click("#pause");
  return page;
}
async function pauseBoard(page) {
  await page.click("#pause");
  await waitFor("the board paused", async () => ({ ok: (await page.textContent("#pause")) === "resume" }));
  await new Promise((r) => setTimeout(r, 300));  // the last slice's messages
}

const cases = {
  // countdigits: 000000 first, then counting; a second tab shows the same
  // board; the page says so when vboard ends.
  async countdigits(context) {
    const vb = await startVboard("countdigits", ["--web-paused"]);
    const page = await context.newPage();
    await page.goto(vb.url);
    await waitFor("the paused board", async () => ({ ok: (await page.textContent("#pause")) === "resume" }));
    if ((await boardTime(page)) !== 0) throw new Error("board time ran while paused");
    await watchDigits(page);
    await page.click("#pause");
    let seen = [];
    await waitFor("a count above 000000", async () => {
      seen = await page.evaluate(() => window.__seen);
      const d = seen[seen.length - 1];
      return { ok: /^\d{6}$/.test(d) && Number(d) >= 2, seen };
    });
    // The display is drawn; the LED row (RE0-RE7 left as inputs), the LCDs
    // and the consoles are not.
    expectParts("countdigits", await drawnParts(page), ["digits", "key1"], ["leds", "lcd", "glass", "uartpanel", "usbpanel", "lamp-sd", "lamp-eeprom"]);
    const firstLit = seen.find((d) => d.trim() !== "");
    if (firstLit !== "000000") throw new Error(`first picture ${firstLit}, not 000000 (seen ${seen})`);
    // Counting up (a sample every 50 ms may miss a count under load).
    const counts = seen.filter((d) => /^\d{6}$/.test(d)).map(Number);
    for (let i = 1; i < counts.length; ++i)
      if (counts[i] <= counts[i - 1]) throw new Error(`not counting up: ${seen}`);

    const second = await context.newPage();
    await second.goto(vb.url);
    await waitFor("both tabs on the same count and two pages", async () => {
      const [a, b, pages] = [await shownDigits(page), await shownDigits(second), await page.textContent("#pages")];
      return { ok: a === b && /^\d{6}$/.test(a) && pages === "2", a, b, pages };
    });
    await page.screenshot({ path: path.join(artefacts, "countdigits.png"), fullPage: true });
    await second.close();
    await waitFor("one page again", async () => ({ ok: (await page.textContent("#pages")) === "1" }));

    vb.proc.kill("SIGTERM");
    const status = await vb.exited;
    if (status.code !== 143) throw new Error(`vboard exit ${JSON.stringify(status)} after SIGTERM: ${vb.stderr()}`);
    await waitFor("the stopped notice", async () => ({ ok: await page.isVisible("#stopped") }));
    const notice = await page.textContent("#stopped");
    if (!/vboard has stopped/.test(notice) || !/board time/.test(notice)) throw new Error(`notice: ${notice}`);
    await page.screenshot({ path: path.join(artefacts, "countdigits-stopped.png"), fullPage: true });
    await page.close();
  },

  // keypoll: holding key1 with the mouse lights RE0 on the fifth pass that
  // finds it pressed; before that, RE0 stays dark.
  async keypoll(context) {
    const vb = await startVboard("keypoll");
    try {
      const page = await context.newPage();
      await page.goto(vb.url);
      await waitFor("the start-up blink to end", async () => ({ ok: (await boardTime(page)) > 2.3 }));
      const lit = () => page.evaluate(() => document.querySelector("#led0").classList.contains("lit"));
      if (await lit()) throw new Error("RE0 lit before any key");
      // Passes as the page shows them: RE7 changes once a pass.
      await page.evaluate(() => {
        window.__passes = 0;
        window.__passesAtLit = null;
        new MutationObserver((records) => { window.__passes += records.length; })
          .observe(document.querySelector("#led7"), { attributes: true, attributeFilter: ["class"] });
        // Counted from the board's own report of the press (the key drawn down).
        new MutationObserver(() => {
          if (document.querySelector("#key1 rect").classList.contains("down")) window.__passes = 0;
        }).observe(document.querySelector("#key1 rect"), { attributes: true, attributeFilter: ["class"] });
        new MutationObserver(() => {
          if (window.__passesAtLit === null && document.querySelector("#led0").classList.contains("lit"))
            window.__passesAtLit = window.__passes;
        }).observe(document.querySelector("#led0"), { attributes: true, attributeFilter: ["class"] });
      });
      const box = await page.locator("#key1 rect").boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await waitFor("key1 drawn down", async () => ({ ok: await page.evaluate(() => document.querySelector("#key1 rect").classList.contains("down")) }));
      const passes = (await waitFor("RE0 to light", async () => {
        const n = await page.evaluate(() => window.__passesAtLit);
        return { ok: n !== null, n };
      })).n;
      await page.screenshot({ path: path.join(artefacts, "keypoll.png"), fullPage: true });
      await page.mouse.up();
      // The fifth pass that finds the key pressed lights RE0. Which pass is
      // the first to find it depends on where in a pass the press lands (the
      // page's input is applied at a slice boundary, anywhere in the pass;
      // with the delay loops fast-forwarded a slice is done in a burst), so
      // the page sees RE0 light within one pass of the fifth RE7 change
      // after the key was drawn down. The exact count, pass by pass, is
      // tests/e2e's keypoll test.
      if (passes < 4 || passes > 6) throw new Error(`RE0 lit after ${passes} passes with key1 held`);
      await waitFor("key1 drawn up", async () => ({ ok: !(await page.evaluate(() => document.querySelector("#key1 rect").classList.contains("down"))) }));
      await page.close();
    } finally {
      vb.proc.kill("SIGTERM");
      await vb.exited;
    }
  },

  // thermoscope: typed text comes back on the console (the board's echo,
  // the page echoes nothing itself); the temperature control changes the
  // reading on the display.
  async thermoscope(context) {
    const vb = await startVboard("thermoscope", ["--set", "ds18b20.temp_c=25.5"]);
    try {
      const page = await context.newPage();
      await page.goto(vb.url);
      await waitFor("the first reading", async () => {
        const d = await shownDigits(page);
        return { ok: d === "tP-25.5", d };
      }, 30000);
      await page.click("#uartin");
      await page.keyboard.type("XYZ");
      await page.evaluate(() => flushConsoles());
      if (/XYZ/.test(await page.textContent("#uart"))) throw new Error("XYZ on the console before it was sent");
      await page.keyboard.press("Enter");
      await waitFor("the echo", async () => ({ ok: /XYZ/.test(await page.textContent("#uart")) }));
      await page.fill("#temp", "30");
      await page.click("#tempset");
      await waitFor("the new reading", async () => {
        const d = await shownDigits(page);
        return { ok: d === "tP-30.0", d };
      }, 30000);
      await waitFor("the new reading on the console", async () => ({ ok: /30\.0/.test(await page.textContent("#uart")) }));
      await page.screenshot({ path: path.join(artefacts, "thermoscope.png"), fullPage: true });
      await page.close();
    } finally {
      vb.proc.kill("SIGTERM");
      await vb.exited;
    }
  },

  // hostlink: once the host has configured the device, key 1 of the
  // keyboard presses key1 and the reading comes on the USB console.
  async hostlink(context) {
    const vb = await startVboard("hostlink", ["--set", "ds18b20.temp_c=25.5"]);
    try {
      const page = await context.newPage();
      await page.goto(vb.url);
      await waitFor("the device configured", async () => ({ ok: (await page.textContent("#usbstate")) === "configured" }), 30000);
      await page.evaluate(() => flushConsoles());
      if (/C\r?\n/.test(await page.textContent("#usbcdc"))) throw new Error("a reading before any key");
      await page.keyboard.down("1");
      await waitFor("key1 drawn down", async () => ({ ok: await page.evaluate(() => document.querySelector("#key1 rect").classList.contains("down")) }));
      await page.keyboard.up("1");
      await waitFor("the reading on the USB console", async () => ({ ok: /25\.5 C/.test(await page.textContent("#usbcdc")) }), 30000);
      await page.screenshot({ path: path.join(artefacts, "hostlink.png"), fullPage: true });
      await page.close();
    } finally {
      vb.proc.kill("SIGTERM");
      await vb.exited;
    }
  },

  // clockbanner: U1TX chosen before the board starts; the bytes the page
  // decodes from the pin's edges are those the terminal received (the
  // console), byte for byte.
  async timing_uart(context) {
    const vb = await startVboard("clockbanner", ["--web-paused"]);
    try {
      const page = await resumeWithPins(context, vb, ["RF8", "RF2"], "x10");
      await waitFor("60 characters on the console", async () => {
        const text = await page.textContent("#uart");
        return { ok: text.length >= 60, text };
      }, 30000);
      await pauseBoard(page);
      const items = await decodedLane(page, "U1TX bytes");
      // The last line's bytes, legible, for a person.
      await page.evaluate((t) => { trace.end = t; }, items[items.length - 1].t + 3e6);
      for (let i = 0; i < 20 && (await page.textContent("#span")) !== "20 ms"; ++i) await page.click("#zoomin");
      await page.locator("#timing").screenshot({ path: path.join(artefacts, "timing-clockbanner.png") });
      // The console is written a few times a second: what it has gathered first.
      await page.evaluate(() => flushConsoles());
      const console_ = await page.textContent("#uart");
      const decoded = items.filter((a) => a.kind === "byte" && a.value !== 13).map((a) => String.fromCharCode(a.value)).join("");
      if (items.some((a) => a.kind !== "byte")) throw new Error(`framing errors in ${JSON.stringify(items.filter((a) => a.kind !== "byte"))}`);
      // On a loaded machine the board may run past the trace's 10 s window
      // before the pause lands: then the decoded bytes are the console's last.
      if (decoded.length < 40 || !console_.endsWith(decoded))
        throw new Error(`decoded ${JSON.stringify(decoded)}\nconsole ${JSON.stringify(console_)}`);
      // Nothing comes back on U1RX: no bytes decoded there.
      const rx = await decodedLane(page, "U1RX bytes");
      if (rx.length) throw new Error(`U1RX decoded ${JSON.stringify(rx)}`);
      await page.close();
    } finally {
      vb.proc.kill("SIGTERM");
      await vb.exited;
    }
  },

  // bytekeeper: SCL2 and SDA2 chosen before the board starts; the I2C
  // items the page decodes are those sigrok's i2c decoder reads from a VCD
  // of the same run.
  async timing_i2c(context) {
    const vcd = path.join(artefacts, "timing-bytekeeper.vcd");
    const vb = await startVboard("bytekeeper", ["--web-paused", "--vcd", vcd, "--vcd-pins", "RA2,RA3"]);
    let items;
    try {
      // Real time, for the reason given at timing_spi: the transfers all
      // come in the first 2.7 s.
      const page = await resumeWithPins(context, vb, ["RA2", "RA3"], "x1");
      // The header's speed is measured over the last second, and shown from
      // the first fifth of one: paced to real time it reads about 1 well
      // before the board's first second is over.
      const speed = await waitFor("a speed figure", async () => {
        const t = await boardTime(page), r = Number(await page.textContent("#ratio"));
        return { ok: r > 0, t, r };
      }, 30000);
      if (speed.t > 0.7 || speed.r < 0.5 || speed.r > 1.3) throw new Error(`speed ${speed.r} first shown at ${speed.t} s of board time`);
      await waitFor("2.7 s of board time", async () => ({ ok: (await boardTime(page)) > 2.7 }), 30000);
      await pauseBoard(page);
      items = await decodedLane(page, "I2C eeprom");
      // Zoomed in on the first transfers, for a person.
      await page.evaluate((t) => { trace.end = t; }, items[Math.min(items.length - 1, 14)].t + 2e5);
      for (let i = 0; i < 20 && (await page.textContent("#span")) !== "2 ms"; ++i) await page.click("#zoomin");
      await page.locator("#timing").screenshot({ path: path.join(artefacts, "timing-bytekeeper.png") });
      await page.close();
    } finally {
      vb.proc.kill("SIGTERM");
      await vb.exited;
    }
    const names = { start: "Start", restart: "Start repeat", stop: "Stop" };
    // The page's items in sigrok's words (the data bytes' direction is the
    // page's own, from the address byte before them).
    const hex = (v) => v.toString(16).toUpperCase().padStart(2, "0");
    const mine = [];
    for (const a of items) {
      if (names[a.kind]) { mine.push(names[a.kind]); continue; }
      const dir = a.rw === "R" ? "read" : "write";
      mine.push(a.kind === "address" ? `Address ${dir}: ${hex(a.value)}` : `Data ${dir}: ${hex(a.value)}`);
      mine.push(a.ack ? "ACK" : "NACK");
    }
    const out = execFileSync("sigrok-cli", ["-I", "vcd:downsample=100:compress=1000", "-i", vcd, "-P", "i2c:scl=RA2:sda=RA3",
      "-A", "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write"], { encoding: "utf8" });
    const theirs = out.split("\n").filter((l) => l.includes(":")).map((l) => l.split(/:(.*)/s)[1].trim())
      .filter((a) => a !== "Write" && a !== "Read");
    if (mine.length < 40 || JSON.stringify(mine) !== JSON.stringify(theirs))
      throw new Error(`page ${mine.length} items, sigrok ${theirs.length}\npage   ${mine.join(" | ")}\nsigrok ${theirs.join(" | ")}`);
  },

  // thermoscope: RB4 chosen before the board starts; each ROM and function
  // command the page decodes after a reset and presence is the one the
  // DS18B20 model took (its events of the same run).
  async timing_onewire(context) {
    const events = path.join(artefacts, "timing-thermoscope.jsonl");
    const vb = await startVboard("thermoscope", ["--web-paused", "--events", events]);
    let items;
    try {
      const page = await resumeWithPins(context, vb, ["RB4"], "x10");
      await waitFor("3 s of board time", async () => ({ ok: (await boardTime(page)) > 3 }), 30000);
      await pauseBoard(page);
      items = await decodedLane(page, "1-Wire ds18b20");
      await page.close();
    } finally {
      vb.proc.kill("SIGTERM");
      await vb.exited;
    }
    // The two bytes after each reset and presence: the ROM command, then
    // the function command.
    const mine = [];
    for (let i = 0; i + 3 < items.length; ++i)
      if (items[i].kind === "reset" && items[i + 1].kind === "presence" && items[i + 2].kind === "byte" && items[i + 3].kind === "byte")
        mine.push([items[i + 2].value, items[i + 3].value]);
    // The model's pairs inside the span the page's trace holds (on a loaded
    // machine the board may run past the 10 s window before the pause lands).
    const from = items.length ? items[0].t : 0, to = items.length ? items[items.length - 1].t : 0;
    const model = [];
    let rom = null;
    for (const line of fs.readFileSync(events, "utf8").split("\n")) {
      if (!line) continue;
      const e = JSON.parse(line);
      if (e.type !== "onewire") continue;
      if (e.what === "rom") rom = e;
      if (e.what === "function" && rom !== null) {
        if (rom.t_ns >= from && rom.t_ns <= to) model.push([rom.cmd, e.cmd]);
        rom = null;
      }
    }
    if (mine.length < 2 || JSON.stringify(mine) !== JSON.stringify(model))
      throw new Error(`page ${JSON.stringify(mine)}, DS18B20 ${JSON.stringify(model)}`);
  },

  // sectorlab: the SD card's SPI pins chosen before the board starts (a
  // budget large enough for every edge); every command the card's model
  // took is a command frame (0x40 | index, the argument MSB first) on DI in
  // the page's decode, just before the card reported it.
  async timing_spi(context) {
    const events = path.join(artefacts, "timing-sectorlab.jsonl");
    const vb = await startVboard("sectorlab", ["--web-paused", "--no-strict", "--events", events, "--web-edge-rate", "1e8"]);
    let di;
    try {
      // Real time: the card's commands come in the first 1.3 s, and a loaded
      // machine that answers late must not run the board past the trace's
      // 10 s window before the pause lands.
      const page = await resumeWithPins(context, vb, ["RG6", "RG8", "RG7", "RG9"], "x1");
      await waitFor("2.5 s of board time", async () => ({ ok: (await boardTime(page)) > 2.5 }), 30000);
      await pauseBoard(page);
      if (Number(await page.textContent("#thinned")) !== 0) throw new Error("edges thinned despite the budget");
      di = await decodedLane(page, "SPI sd DI");
      await page.screenshot({ path: path.join(artefacts, "timing-sectorlab.png"), fullPage: true });
      await page.close();
    } finally {
      vb.proc.kill("SIGTERM");
      await vb.exited;
    }
    const commands = fs.readFileSync(events, "utf8").split("\n").filter((l) => l).map((l) => JSON.parse(l))
      .filter((e) => e.type === "sd-command");
    const missing = commands.filter((c) => {
      const frame = [0x40 | c.cmd, c.arg >>> 24, (c.arg >>> 16) & 255, (c.arg >>> 8) & 255, c.arg & 255];
      return !di.some((a, i) => a.t <= c.t_ns && a.t > c.t_ns - 2e6 && frame.every((b, k) => di[i + k] && di[i + k].value === b));
    });
    if (commands.length < 5 || missing.length)
      throw new Error(`${commands.length} commands, ${missing.length} without their frame on DI: ${JSON.stringify(missing.slice(0, 3))}`);
  },

  // glassdigits: the HT1621's CS, WR and DATA chosen before the board
  // starts; the glass RAM the page's decoded writes build up is the one the
  // part's model shows (its last "lcd" event), through the board's wiring:
  // position k's segments a-d from D0-D3 at address 8 + 2k, e-h from 9 + 2k.
  async timing_ht1621(context) {
    const events = path.join(artefacts, "timing-glassdigits.jsonl");
    const vb = await startVboard("glassdigits", ["--web-paused", "--events", events, "--web-edge-rate", "1e8"]);
    let items;
    try {
      const page = await resumeWithPins(context, vb, ["RD9", "RD10", "RD11"], "x1");
      await waitFor("1.5 s of board time", async () => ({ ok: (await boardTime(page)) > 1.5 }), 30000);
      await pauseBoard(page);
      if (Number(await page.textContent("#thinned")) !== 0) throw new Error("edges thinned despite the budget");
      items = await page.evaluate(() => decoders.find((d) => d.name === "HT1621 glass").out
        .map((a) => ({ kind: a.kind, text: a.text, value: a.value, addr: a.addr, t: a.t0 })));
      // The first frames, legible, for a person.
      if ((await page.textContent("#follow")) === "following") await page.click("#follow");
      await page.evaluate(() => { trace.span = 10e9; });
      await page.evaluate((t) => { trace.end = t; }, items[0].t + 1.8e6);
      for (let i = 0; i < 20 && (await page.textContent("#span")) !== "2 ms"; ++i) await page.click("#zoomin");
      await page.locator("#timing").screenshot({ path: path.join(artefacts, "timing-glassdigits.png") });
      await page.close();
    } finally {
      vb.proc.kill("SIGTERM");
      await vb.exited;
    }
    const commands = items.filter((a) => a.kind === "command").map((a) => a.text);
    for (const c of ["SYS EN", "BIAS 1/3 4COM", "LCD ON"])
      if (!commands.includes(c)) throw new Error(`no ${c} among the decoded commands ${JSON.stringify(commands)}`);
    const bad = items.filter((a) => a.kind === "cut" || (a.kind === "mode" && !["CMD", "WRITE"].includes(a.text)));
    if (bad.length) throw new Error(`frames the image does not send: ${JSON.stringify(bad.slice(0, 5))}`);
    const end = items[items.length - 1].t;
    const ram = new Array(64).fill(null);
    for (const a of items) if (a.kind === "data") ram[a.addr] = a.value;
    let last = null;
    for (const line of fs.readFileSync(events, "utf8").split("\n")) {
      if (!line) continue;
      const e = JSON.parse(line);
      if (e.type === "lcd" && e.device === "glass" && e.t_ns <= end + 1e6) last = e;
    }
    if (!last) throw new Error("no lcd event from the glass");
    const codes = last.codes.map((_, k) => {
      const hi = ram[8 + 2 * k], lo = ram[9 + 2 * k];
      if (hi === null || lo === null) return null;
      let code = 0;
      for (let b = 0; b < 4; ++b) code |= (((hi >> b) & 1) << (7 - b)) | (((lo >> b) & 1) << (3 - b));
      return code;
    });
    if (JSON.stringify(codes) !== JSON.stringify(last.codes) || !last.codes.some((c) => c !== 0))
      throw new Error(`decoded ${JSON.stringify(codes)}, the glass ${JSON.stringify(last.codes)} (${last.text})`);
  },

  // The other images, a screenshot each; textpanel's and glassdigits' pages
  // must show their LCDs as drawn (some character cells or glass segments).
  async gallery(context) {
    const images = ["bytekeeper", "clockbanner", "glassdigits", "pinwatch", "sectorlab", "textpanel",
      "voltprobe"].filter((i) => fs.existsSync(path.join(firmware, `${i}.elf`)));
    for (const image of images) {
      const vb = await startVboard(image, ["--no-strict"]);
      try {
        const page = await context.newPage();
        await page.goto(vb.url);
        await page.click("[data-speed=x10]");
        await waitFor(`${image}: 3 s of board time`, async () => ({ ok: (await boardTime(page)) > 3 }), 30000);
        const parts = {
          textpanel: [["lcd"], ["digits", "leds", "key1", "glass", "uartpanel", "tempctl"]],
          glassdigits: [["glass", "key1"], ["digits", "lcd", "leds", "uartpanel"]],
          bytekeeper: [["digits", "leds", "lamp-eeprom"], ["lcd", "glass", "lamp-sd", "uartpanel"]],
          sectorlab: [["digits", "leds", "lamp-sd"], ["lcd", "glass", "lamp-eeprom", "uartpanel"]],
          voltprobe: [["digits", "uartpanel", "potctl"], ["lcd", "glass", "lamp-sd", "lamp-eeprom"]],
        }[image];
        if (parts) expectParts(image, await drawnParts(page), parts[0], parts[1]);
        // Until a person chooses, the timing panel follows the decodable
        // buses of the devices in use.
        const buses = { bytekeeper: "RA2,RA3", glassdigits: "", sectorlab: "RG6,RG8,RG7,RG9", textpanel: "", voltprobe: "RF8,RF2" }[image];
        const ticked = (await page.evaluate(() => [...document.querySelectorAll("#pinlist input:checked")].map((c) => c.dataset.pin))).sort().join(",");
        if (buses !== undefined && ticked !== buses.split(",").filter((p) => p).sort().join(","))
          throw new Error(`${image}: pins ${ticked} chosen at first, not ${buses}`);
        if (image === "textpanel") {
          const text = await page.evaluate(() => [...document.querySelectorAll("#lcdcells text")].map((t) => t.textContent).join(""));
          if (!/[^\s\u00a0]/.test(text)) throw new Error("textpanel: the LCD shows nothing");
        }
        if (image === "glassdigits") {
          const lit = await page.evaluate(() => document.querySelectorAll("#glassdigits .lit").length);
          if (lit === 0) throw new Error("glassdigits: no glass segment lit");
        }
        // A still page: on a loaded machine the x10 stream can keep a
        // screenshot from ever settling.
        await pauseBoard(page).catch(async (err) => {
          throw new Error(`${image}: ${err.message}; the page: ${await page.evaluate(() =>
            JSON.stringify({ pause: $("pause").textContent, conn: $("conn").textContent, dropped: $("dropped").textContent,
              thinned: $("thinned").textContent, time: $("time").textContent }))}`);
        });
        await page.screenshot({ path: path.join(artefacts, `${image}.png`), fullPage: true, timeout: 60000 });
        await page.close();
      } finally {
        vb.proc.kill("SIGTERM");
        await vb.exited;
      }
    }
  },
};

let failed = 0;
// VBOARD_WEB_CASES: names, NAME* for a prefix, -NAME or -NAME* to leave out.
const pattern = (p) => (name) => p.endsWith("*") ? name.startsWith(p.slice(0, -1)) : name === p;
const wanted = process.env.VBOARD_WEB_CASES ? process.env.VBOARD_WEB_CASES.split(",") : ["*"];
const only = Object.keys(cases).filter((name) =>
  wanted.some((w) => !w.startsWith("-") && pattern(w)(name)) && !wanted.some((w) => w.startsWith("-") && pattern(w.slice(1))(name)));
for (const name of only) {
  const t0 = Date.now();
  try {
    await cases[name](context);
    console.log(`ok   ${name} (${Date.now() - t0} ms)`);
  } catch (err) {
    failed++;
    console.log(`FAIL ${name}: ${err.stack || err}`);
  }
}
await context.close();
fs.rmSync(profile, { recursive: true, force: true });
console.log(`screenshots in ${artefacts}`);
process.exit(failed ? 1 : 0);
