#include "sim/soc/chip.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "sim/core/event_types.h"
#include "sim/soc/faultlog.h"
#include "sim/soc/intc.h"
#include "sim/soc/loader.h"
#include "sim/soc/memmap.h"
#include "sim/soc/chipmap.h"
#include "sim/soc/peripheral.h"
#include "sim/soc/ports.h"
#include "sim/soc/sysctl.h"
#include "sim/soc/timing.h"
#include "sim/soc/usb.h"
#include "sim/soc/wdt.h"

namespace vb {

namespace {
// Events of the chip itself.
const RegisterEvent kResetEvent{{"reset", "the chip", "each reset, power-on included",
                                 {{"cause", FieldKind::String, "what reset the chip",
                                   {"power-on", "watchdog", "software", "external"}}}}};
const RegisterEvent kClockWarning{{"warning", "the chip", "a clock setting outside the part's ratings",
                                   {{"what", FieldKind::String, "the subject (clock)"},
                                    {"message", FieldKind::String, "what is wrong"}}}};
}  // namespace

namespace {

const char* exc_name(unsigned code) {
  switch (code) {
    case 4: return "AdEL";
    case 5: return "AdES";
    case 6: return "IBE";
    case 7: return "DBE";
    case 8: return "Sys";
    case 9: return "Bp";
    case 10: return "RI";
    case 11: return "CpU";
    case 12: return "Ov";
    case 13: return "Tr";
    default: return "exception";
  }
}

u32 reset_bits(const std::string& cause) {
  if (cause == "watchdog") return kRconWdto;
  if (cause == "software") return kRconSwr;
  if (cause == "external") return kRconExtr;
  throw SimError("unknown reset cause '" + cause + "'");
}

}  // namespace

struct Chip::Impl : CpuBus, ChipPins, ChipMemory {
  Impl(Chip& chip, Scheduler& s, EventBus& e, Options o)
      : chip(chip),
        sched(s),
        events(e),
        opt(o),
        strict(o.strict),
        ram(mm::kRamSize, 0),
        ports(intc),
        wdt(s, [this] { chip_reset("watchdog"); }),
        sys(SystemControl::Hooks{[this](bool on) { set_jtag(on); }, [this] { request_software_reset(); },
                                 [this](unsigned frcdiv, unsigned pbdiv) { clock_write(frcdiv, pbdiv); }},
            strict),
        bmx(timing),
        che(timing),
        cpu(*this, s, Cpu::Options{}) {
    regions[0] = MemRegion{mm::kRamBase, mm::kRamSize, ram.data(), true, true};
    regions[1] = MemRegion{mm::kFlashBase, mm::kFlashSize, flash.program.data(), false, true};
    regions[2] = MemRegion{mm::kBootBase, mm::kBootSize, flash.boot.data(), false, true};
    sfr.set_strict(strict);
    for (SfrBlock* b : std::initializer_list<SfrBlock*>{&intc, &ports, &sys, &wdt, &bmx, &che}) add_block(*b);
    // Every other peripheral from its row of the chip table.
    for (const ChipPeripheral& p : chip_peripherals()) {
      if (!p.make) continue;
      peripherals.push_back(p.make(pctx));
      add_block(*peripherals.back());
    }
    sfr.set_pc_source([this] { return cpu.current_pc(); });
    cpu.on_halt = [this] { stopped = true; };  // a debugger halt ends run_until
    timing.on_change([this] { cpu.timing_changed(); });
    intc.set_deliver([this](unsigned ripl, unsigned vec, unsigned ss) { cpu.set_interrupt_request(ripl, vec, ss); });
    // The core timer's request (Cause.TI) sets CTIF on its rising edge; the
    // flag then stays until software clears it, like any event source.
    cpu.on_timer_interrupt = [this](bool active) {
      if (active) intc.raise(irq::kCoreTimer);
    };
    // Software interrupts: a 0 -> 1 change of Cause.IP0/IP1 sets CS0IF/CS1IF.
    cpu.on_software_interrupt = [this](unsigned bits) {
      unsigned rising = bits & ~sw_bits;
      sw_bits = bits & 3;
      if (rising & 1) intc.raise(irq::kCoreSw0);
      if (rising & 2) intc.raise(irq::kCoreSw1);
    };
    cpu.on_exception = [this](unsigned code, u32 epc, u32 badvaddr) {
      if (code == 0) return;  // interrupts are not faults
      faults.report(code, exc_name(code), epc, badvaddr);
    };
  }

  void add_block(SfrBlock& b) {
    sfr.add(b);
    blocks.push_back(&b);
  }

  // --- ChipPins, ChipMemory (what peripheral models reach) ----------------
  Net& net(std::string_view pin) override {
    Net* n = ports.net(pin);
    if (!n) throw SimError("no pin " + std::string(pin) + " on the PIC32MX795F512L");
    return *n;
  }
  void set_owned(std::string_view pin, bool owned) override { ports.set_owned(pin, owned); }
  void set_analog(std::string_view pin, bool analog) override { ports.set_analog(pin, analog); }
  bool read(u32 paddr, u8* out, u32 n) override {
    if (paddr - mm::kRamBase >= mm::kRamSize || n > mm::kRamSize - (paddr - mm::kRamBase)) return false;
    std::copy_n(ram.begin() + (paddr - mm::kRamBase), n, out);
    return true;
  }
  bool write(u32 paddr, const u8* in, u32 n) override {
    if (paddr - mm::kRamBase >= mm::kRamSize || n > mm::kRamSize - (paddr - mm::kRamBase)) return false;
    std::copy_n(in, n, ram.begin() + (paddr - mm::kRamBase));
    cpu.code_written(paddr, n);
    return true;
  }

  // --- CpuBus -------------------------------------------------------------
  const MemRegion* region(u32 paddr) override {
    for (const MemRegion& r : regions)
      if (paddr - r.base < r.size) return &r;
    return nullptr;
  }
  bool io_load(u32 paddr, unsigned size, u32& value) override {
    if (!sfr.contains(paddr)) return false;
    value = sfr.load(paddr, size);
    return true;
  }
  bool io_store(u32 paddr, unsigned size, u32 value) override {
    if (!sfr.contains(paddr)) return false;
    sfr.store(paddr, size, value);
    return true;
  }
  bool io_reg(u32 paddr, bool, IoReg& out) override {
    if (!sfr.io_reg(paddr, out)) return false;
    out.load_cost = out.store_cost = timing.fixed_sfr();
    return true;
  }
  unsigned fetch_cycles(u32 paddr, bool cacheable) override { return timing.fetch(paddr, cacheable); }
  unsigned data_cycles(u32 paddr, bool cacheable, bool store) override {
    return timing.data(paddr, cacheable, store);
  }
  unsigned fixed_fetch_cycles(const MemRegion& r, bool cacheable) override {
    return timing.fixed_fetch(r.base, cacheable);
  }
  unsigned fixed_data_cycles(const MemRegion& r, bool cacheable, bool store) override {
    return timing.fixed_data(r.base, cacheable, store);
  }

  // --- resets and clocks --------------------------------------------------
  void apply_clocks() {
    clocks = setup.clocks;
    sys.set_clocks(setup);
    timing.set_pbdiv(1u << setup.pbdiv);
    cpu.set_sysclk_period(clocks.sysclk_period);
  }

  void do_reset(const std::string& cause) {
    u32 cfg1 = flash.devcfg(1), cfg2 = flash.devcfg(2), cfg3 = flash.devcfg(3);
    ClockSetup next = derive_clocks(cfg1, cfg2, opt.crystal_hz);
    if (reset_pending) sched.cancel(reset_pending);
    reset_pending = 0;
    setup = next;
    apply_clocks();
    wdt.set_devcfg1(cfg1);
    intc.set_fsrssel((cfg3 >> 16) & 7);
    timing.reset();
    timing.set_pbdiv(1u << setup.pbdiv);
    sw_bits = 0;
    cpu.reset();
    for (SfrBlock* b : blocks) b->reset();
    for (auto& fn : reset_hooks) fn();
    events.emit(Event(sched.now(), "reset").add("cause", cause));
    for (const std::string& w : setup.warnings)
      events.emit(Event(sched.now(), "warning").add("what", "clock").add("message", w));
  }

  void chip_reset(const std::string& cause) {
    sys.record_reset(reset_bits(cause), false);
    do_reset(cause);
  }

  void request_software_reset() {
    // The read that triggers it completes first; the reset happens at the
    // next instruction boundary.
    if (!reset_pending) reset_pending = sched.at(sched.now(), [this] {
      reset_pending = 0;
      chip_reset("software");
    });
  }

  void set_jtag(bool on) {
    for (const PinUse& u : chip_peripheral("SYSCTL").pins) ports.set_owned(u.pin, on);
  }

  void clock_write(unsigned frcdiv, unsigned pbdiv) {
    u32 cfg1 = (flash.devcfg(1) & ~(3u << 12)) | (pbdiv << 12);
    setup = derive_clocks(cfg1, flash.devcfg(2), opt.crystal_hz, frcdiv);
    apply_clocks();
    for (auto& p : peripherals) p->clocks_changed();
    for (auto& fn : reset_hooks) fn();
  }

  Chip& chip;
  Scheduler& sched;
  EventBus& events;
  FaultLog faults{sched, events};
  Options opt;
  bool strict;
  std::vector<u8> ram;
  FlashImage flash;
  MemRegion regions[3];
  AccessTiming timing;
  SfrBus sfr;
  ClockSetup setup;
  Clocks clocks;
  InterruptController intc;
  Ports ports;
  Watchdog wdt;
  SystemControl sys;
  BusMatrix bmx;
  CacheControl che;
  PeripheralContext pctx{sched, events, intc, clocks, setup, *this, *this, strict};
  std::vector<std::unique_ptr<Peripheral>> peripherals;
  std::vector<SfrBlock*> blocks;
  std::vector<std::function<void()>> reset_hooks;
  unsigned sw_bits = 0;
  Scheduler::Id reset_pending = 0;
  bool stopped = false;
  Cpu cpu;
};

Chip::Chip(Scheduler& sched, EventBus& events, Options opt)
    : sched_(sched), events_(events), impl_(std::make_unique<Impl>(*this, sched, events, opt)) {}

Chip::~Chip() = default;

void Chip::load_image(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw UsageError(path + ": cannot open the image file");
  f.seekg(0, std::ios::end);
  std::streamoff size = f.tellg();
  f.seekg(0);
  if (size > static_cast<std::streamoff>(kMaxImageFileSize))
    throw UsageError(path + ": " + std::to_string(size) + " bytes is too large for an image of this chip's " +
                     std::to_string((mm::kFlashSize + mm::kBootSize) / 1024) + " KiB of flash (at most " +
                     std::to_string(kMaxImageFileSize >> 20) + " MiB as HEX or ELF)");
  std::vector<u8> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) throw UsageError(path + ": cannot read the image file");
  load_image_data(path, data);
}

void Chip::load_image_data(const std::string& name, const std::vector<u8>& data) {
  FlashImage img = parse_image(name, data);
  for (const std::string& w : img.warnings) std::fprintf(stderr, "vboard: %s: warning: %s\n", name.c_str(), w.c_str());
  // Check the clock selection now, so a bad configuration is reported as a
  // problem of this image before anything of it is in place.
  try {
    derive_clocks(img.devcfg(1), img.devcfg(2), impl_->opt.crystal_hz);
  } catch (const UsageError& e) {
    throw UsageError(name + ": " + e.what());
  }
  // The regions' host pointers stay valid: copy into the existing arrays.
  std::copy(img.program.begin(), img.program.end(), impl_->flash.program.begin());
  std::copy(img.boot.begin(), img.boot.end(), impl_->flash.boot.begin());
  impl_->cpu.code_changed();
}

void Chip::power_on() {
  std::fill(impl_->ram.begin(), impl_->ram.end(), 0);
  impl_->cpu.code_changed();
  impl_->sys.record_reset(kRconPor | kRconBor, true);
  impl_->do_reset("power-on");
}

void Chip::reset(const std::string& cause) { impl_->chip_reset(cause); }

void Chip::run_until(Time t) {
  // A stop requested since the last call ends this one at once; either way
  // it is consumed here. (The CPU may still hold the request: its next run
  // returns before executing and consumes it.)
  while (sched_.now() < t && !impl_->stopped) {
    Time bound = std::min(t, sched_.next_time());
    if (bound > sched_.now()) impl_->cpu.run(bound);
    sched_.run_due();
  }
  impl_->stopped = false;
}

void Chip::stop() {
  impl_->stopped = true;
  impl_->cpu.stop();
}

Cpu& Chip::cpu() { return impl_->cpu; }
SfrBus& Chip::sfr() { return impl_->sfr; }
InterruptSink& Chip::irq() { return impl_->intc; }
const Clocks& Chip::clocks() const { return impl_->clocks; }
const ClockSetup& Chip::clock_setup() const { return impl_->setup; }
u32 Chip::config_word(unsigned n) const {
  if (n > 3) throw SimError("no configuration word DEVCFG" + std::to_string(n));
  return impl_->flash.devcfg(n);
}

Net& Chip::net(std::string_view pin) { return impl_->net(pin); }

bool Chip::has_net(std::string_view pin) const { return impl_->ports.net(pin) != nullptr; }

void Chip::set_pin_owned(std::string_view pin, bool owned) { impl_->ports.set_owned(pin, owned); }

void Chip::add_peripheral(SfrBlock& block) { impl_->add_block(block); }

void Chip::on_reset(std::function<void()> fn) { impl_->reset_hooks.push_back(std::move(fn)); }

bool Chip::peek(u32 addr, unsigned size, u32& value) {
  if (size != 1 && size != 2 && size != 4) return false;
  u32 p = mm::to_phys(addr);
  const MemRegion* r = impl_->region(p);
  if (!r || p - r->base + size > r->size) return false;
  value = 0;
  for (unsigned i = 0; i < size; ++i) value |= static_cast<u32>(r->host[p - r->base + i]) << (8 * i);
  return true;
}

bool Chip::poke(u32 addr, unsigned size, u32 value) {
  if (size != 1 && size != 2 && size != 4) return false;
  u32 p = mm::to_phys(addr);
  const MemRegion* r = impl_->region(p);
  if (!r || !r->writable || p - r->base + size > r->size) return false;
  for (unsigned i = 0; i < size; ++i) r->host[p - r->base + i] = static_cast<u8>(value >> (8 * i));
  impl_->cpu.code_written(p, size);
  return true;
}

usb::DevicePort& Chip::usb_port() {
  for (auto& p : impl_->peripherals)
    if (auto* u = dynamic_cast<UsbModule*>(p.get())) return *u;
  throw SimError("the chip has no USB module");
}

}  // namespace vb
