#include "sim/devices/sdcard.h"

#include <cstdio>
#include <cstring>

#include "sim/core/event_types.h"

namespace vb {

namespace {
const RegisterEvent kSdError{{"sd-error", "the SD card", "a command or transfer the card rejects or that breaks off",
                              {{"error", FieldKind::String, "what was wrong"}, {"cmd", FieldKind::Int, "the command"},
                               {"sent", FieldKind::Int, "bytes of the block sent before it broke off (read-aborted)"}}}};
const RegisterEvent kSdCommand{{"sd-command", "the SD card", "a command and its R1 response",
                                {{"cmd", FieldKind::Int, "the command index"}, {"app", FieldKind::Bool, "an ACMD (after CMD55)"},
                                 {"arg", FieldKind::Int, "the argument"}, {"r1", FieldKind::Int, "the R1 response"}}}};
const RegisterEvent kSdRead{{"sd-read", "the SD card", "a sector read", {{"sector", FieldKind::Int, "the sector"}}}};
const RegisterEvent kSdWrite{{"sd-write", "the SD card", "a sector written", {{"sector", FieldKind::Int, "the sector"}}}};
const RegisterEvent kSdTiming{{"sd-timing", "the SD card", "a time rule of the SD specification broken",
                               {{"what", FieldKind::String, "which", {"power-up-cs-low"}}}}};
}  // namespace

namespace {

constexpr u8 kIdle = 0x01, kIllegal = 0x04, kCrcErr = 0x08, kAddrErr = 0x20, kParamErr = 0x40;
constexpr u8 kToken = 0xFE;
constexpr u8 kDataAccepted = 0xE5, kDataCrcError = 0xEB;
constexpr u32 kHcs = 1u << 30;
constexpr unsigned kPowerUpClocks = 74;

const char* type_name(SdCard::Type t) {
  switch (t) {
    case SdCard::Type::Mmc: return "mmc";
    case SdCard::Type::SdscV1: return "sdsc-v1";
    case SdCard::Type::SdscV2: return "sdsc-v2";
    case SdCard::Type::Sdhc: return "sdhc";
  }
  return "?";
}

}  // namespace

u8 SdCard::crc7(const u8* data, size_t n) {
  u8 crc = 0;
  for (size_t i = 0; i < n; ++i) {
    for (int b = 7; b >= 0; --b) {
      bool in = ((data[i] >> b) & 1) ^ ((crc >> 6) & 1);
      crc = static_cast<u8>((crc << 1) & 0x7F);
      if (in) crc ^= 0x09;
    }
  }
  return crc;
}

u16 SdCard::crc16(const u8* data, size_t n) {
  u16 crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<u16>(data[i] << 8);
    for (int b = 0; b < 8; ++b) crc = static_cast<u16>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

SdCard::SdCard(std::string name) : SdCard(std::move(name), Pins{}) {}

SdCard::SdCard(std::string name, Pins pins) : Device(name), name_(std::move(name)), pins_(std::move(pins)) {}

SdCard::~SdCard() {
  // The board drops its device context before its devices; the scheduler
  // outlives them.
  if (busy_event_ && sched_) sched_->cancel(busy_event_);
}

std::vector<DeviceParam> SdCard::params() const {
  char busy[32];
  std::snprintf(busy, sizeof busy, "%g", static_cast<double>(busy_) / static_cast<double>(ms(1)));
  return {
      {"type", type_name(type_), "mmc | sdsc-v1 | sdsc-v2 | sdhc (sdhc: block addresses, needs CMD8 and HCS)"},
      {"present", present_ ? "1" : "0", "0 = no card in the socket"},
      {"image", image_, "raw disk image file used in place (its size is the capacity); empty = in memory"},
      {"size_mb", std::to_string(size_mb_), "capacity of the in-memory card in MiB"},
      {"busy_ms", busy, "programming time of a written block (DO held low)"},
      {"ncr", std::to_string(ncr_), "fill bytes before a command response, 1..8"},
      {"nac", std::to_string(nac_), "fill bytes between a read's R1 and its start token"},
      {"init_tries", std::to_string(init_tries_), "CMD1 / ACMD41 answered idle this many times before ready"},
      {"cmd1", cmd1_ ? "1" : "0", "0 = the card refuses CMD1 (illegal command)"},
      {"strict_powerup", strict_powerup_ ? "1" : "0", "1 = only clocks with CS high count as power-up clocks"},
  };
}

void SdCard::set_param(const std::string& param, const std::string& value) {
  std::string what = name_ + "." + param;
  if (param == "type") {
    if (value == "mmc") type_ = Type::Mmc;
    else if (value == "sdsc-v1") type_ = Type::SdscV1;
    else if (value == "sdsc-v2") type_ = Type::SdscV2;
    else if (value == "sdhc") type_ = Type::Sdhc;
    else throw UsageError(what + ": '" + value + "' is not one of mmc, sdsc-v1, sdsc-v2, sdhc");
  } else if (param == "present") {
    present_ = parse_bool(what, value);
    if (port_) port_->set_enabled(present_);
  } else if (param == "image") {
    if (ctx_) throw UsageError(what + ": set before the run");
    image_ = value;
  } else if (param == "size_mb") {
    long long v = parse_int(what, value);
    if (v < 1 || v > 32768) throw UsageError(what + ": '" + value + "' is outside 1..32768");
    size_mb_ = static_cast<u64>(v);
  } else if (param == "busy_ms") {
    double v = parse_double(what, value);
    if (v < 0 || v > 100000) throw UsageError(what + ": '" + value + "' is outside 0..100000");
    busy_ = static_cast<Time>(v * static_cast<double>(ms(1)));
  } else if (param == "ncr") {
    long long v = parse_int(what, value);
    if (v < 1 || v > 8) throw UsageError(what + ": '" + value + "' is outside the standard's 1..8");
    ncr_ = static_cast<unsigned>(v);
  } else if (param == "nac") {
    long long v = parse_int(what, value);
    if (v < 0 || v > 100000) throw UsageError(what + ": '" + value + "' is outside 0..100000");
    nac_ = static_cast<unsigned>(v);
  } else if (param == "init_tries") {
    long long v = parse_int(what, value);
    if (v < 0 || v > 100000) throw UsageError(what + ": '" + value + "' is outside 0..100000");
    init_tries_ = static_cast<unsigned>(v);
  } else if (param == "cmd1") {
    cmd1_ = parse_bool(what, value);
  } else if (param == "strict_powerup") {
    strict_powerup_ = parse_bool(what, value);
  } else {
    Device::set_param(param, value);
  }
}

void SdCard::open_storage() {
  if (image_.empty()) {
    capacity_ = size_mb_ << 20;
    return;
  }
  file_.open(image_, std::ios::in | std::ios::out | std::ios::binary);
  if (!file_) throw UsageError(name_ + ".image: cannot open '" + image_ + "' for reading and writing");
  file_.seekg(0, std::ios::end);
  auto size = static_cast<u64>(file_.tellg());
  if (size == 0 || size % 512 != 0)
    throw UsageError(name_ + ".image: '" + image_ + "' is not a whole number of 512-byte sectors");
  if (type_ != Type::Sdhc && size > (u64{2} << 30))
    throw UsageError(name_ + ".image: a byte-addressed card holds at most 2 GiB");
  capacity_ = size;
}

void SdCard::attach(DeviceContext& ctx) {
  ctx_ = &ctx;
  sched_ = &ctx.sched;
  open_storage();
  SpiTargetPort::Options opt;
  opt.mode = SpiMode{false, false};
  opt.release_on_clock = true;
  port_ = std::make_unique<SpiTargetPort>(*this, ctx.net(pins_.sck), ctx.net(pins_.di), ctx.net(pins_.do_),
                                          ctx.net(pins_.cs), name_ + " DO", opt);
  port_->set_enabled(present_);
}

void SdCard::read_sector(u32 n, u8* out) {
  if (file_.is_open()) {
    file_.seekg(static_cast<std::streamoff>(u64{n} * 512));
    file_.read(reinterpret_cast<char*>(out), 512);
    if (!file_) throw SimError(name_ + ": cannot read sector " + std::to_string(n) + " of " + image_);
    return;
  }
  auto it = mem_.find(n);
  if (it == mem_.end())
    std::memset(out, 0, 512);
  else
    std::memcpy(out, it->second.data(), 512);
}

void SdCard::write_sector(u32 n, const u8* data) {
  if (file_.is_open()) {
    file_.seekp(static_cast<std::streamoff>(u64{n} * 512));
    file_.write(reinterpret_cast<const char*>(data), 512);
    file_.flush();
    if (!file_) throw SimError(name_ + ": cannot write sector " + std::to_string(n) + " of " + image_);
    return;
  }
  std::memcpy(mem_[n].data(), data, 512);
}

std::array<u8, 512> SdCard::sector(u32 n) {
  std::array<u8, 512> s{};
  read_sector(n, s.data());
  return s;
}

void SdCard::error(const char* what, int cmd) {
  Event e(ctx_->sched.now(), "sd-error");
  e.add("error", what);
  if (cmd >= 0) e.add("cmd", cmd);
  ctx_->events.emit(e);
}

void SdCard::note_command(u8 cmd, u32 arg, u8 r1, bool app) {
  ctx_->events.emit(Event(ctx_->sched.now(), "sd-command")
                        .add("cmd", static_cast<int>(cmd))
                        .add("app", app)
                        .add("arg", static_cast<u64>(arg))
                        .add("r1", static_cast<int>(r1)));
}

// --- bus side -----------------------------------------------------------------

void SdCard::spi_idle_clock(bool mosi) {
  if (mosi && !powered_) ++clocks_;
}

void SdCard::spi_select(bool selected) {
  if (selected) return;
  if (cmd_len_ > 0) {
    cmd_len_ = 0;
    error("command-aborted");
  }
  if (in_block_) {
    // Undefined by the standard; cards drop the transfer.
    while (!out_.empty() && out_.front().k != Kind::Fill && out_.front().k != Kind::Resp) out_.pop_front();
    Event e(ctx_->sched.now(), "sd-error");
    e.add("error", "read-aborted").add("sent", block_sent_);
    ctx_->events.emit(e);
    in_block_ = false;
  }
  if (rx_ == Rx::WriteData) {
    rx_ = Rx::Command;
    error("write-aborted", 24);
  }
}

u8 SdCard::spi_tx() {
  tx_from_queue_ = false;
  if (!out_.empty()) {
    tx_from_queue_ = true;
    return out_.front().v;
  }
  if (busy_until_ > ctx_->sched.now()) return 0x00;
  return 0xFF;
}

void SdCard::spi_rx(u8 byte) {
  if (tx_from_queue_ && !out_.empty()) {
    Out o = out_.front();
    out_.pop_front();
    if (o.k == Kind::Token) {
      in_block_ = true;
      block_sent_ = 1;
    } else if (in_block_) {
      ++block_sent_;
      if (o.k == Kind::Last) in_block_ = false;
    }
  }
  // The card was sending (a response, read data): what the host sent
  // meanwhile is not a command or a token.
  bool talking = tx_from_queue_;
  tx_from_queue_ = false;
  if (!powered_ && byte == 0xFF && !strict_powerup_) {
    clocks_ += 8;
    cs_low_clocks_ = true;
  }

  switch (rx_) {
    case Rx::WriteToken:
      if (talking) return;
      if (byte == 0xFF) {
        ++since_r1_;
        return;
      }
      if (byte == kToken) {
        if (since_r1_ == 0) error("nwr", 24);  // no gap after R1; the card takes it anyway
        rx_ = Rx::WriteData;
        wbuf_.clear();
        return;
      }
      error("bad-token", 24);
      rx_ = Rx::Command;
      break;  // the byte may start a command
    case Rx::WriteData:
      wbuf_.push_back(byte);
      if (wbuf_.size() == 514) write_done();
      return;
    case Rx::Command:
      break;
  }

  if (busy_until_ > ctx_->sched.now()) {
    if ((byte & 0xC0) == 0x40 && !busy_noted_) {
      busy_noted_ = true;
      error("busy");
    }
    return;
  }
  if ((talking || !out_.empty()) && cmd_len_ == 0) return;
  if (cmd_len_ == 0 && (byte & 0xC0) != 0x40) return;
  cmd_[cmd_len_++] = byte;
  if (cmd_len_ == 6) {
    cmd_len_ = 0;
    command();
  }
}

// --- commands -----------------------------------------------------------------

void SdCard::respond(u8 r1, std::initializer_list<u8> extra) {
  for (unsigned i = 0; i < ncr_; ++i) out_.push_back({0xFF, Kind::Fill});
  out_.push_back({r1, Kind::Resp});
  for (u8 b : extra) out_.push_back({b, Kind::Resp});
}

void SdCard::power_reset() {
  idle_ = true;
  app_ = false;
  cmd8_ok_ = false;
  polls_ = 0;
  crc_on_ = false;
  blocklen_ = 512;
}

void SdCard::illegal(u8 cmd, u32 arg, bool app) {
  u8 r1 = static_cast<u8>(r1_bits() | kIllegal);
  respond(r1);
  note_command(cmd, arg, r1, app);
  error("illegal-command", cmd);
}

void SdCard::init_poll(u8 cmd, u32 arg, bool hcs_ok) {
  if (idle_ && hcs_ok) {
    if (polls_ >= init_tries_) idle_ = false;
    ++polls_;
  }
  respond(r1_bits());
  note_command(cmd, arg, r1_bits(), cmd == 41);
}

bool SdCard::check_address(u8 cmd, u32 arg, u64& addr, bool write) {
  u8 bad = 0;
  if (type_ == Type::Sdhc) {
    addr = u64{arg} * 512;
    if (addr + 512 > capacity_) bad = kParamErr;
  } else {
    addr = arg;
    if (write && blocklen_ != 512) bad = kParamErr;  // no partial block writes
    else if (addr + blocklen_ > capacity_) bad = kParamErr;
    else if (write && addr % 512 != 0) bad = kAddrErr;
    else if (!write && addr / 512 != (addr + blocklen_ - 1) / 512) bad = kAddrErr;  // no misaligned reads
  }
  if (!bad) return true;
  u8 r1 = static_cast<u8>(r1_bits() | bad);
  respond(r1);
  note_command(cmd, arg, r1, false);
  error(bad == kAddrErr ? "address" : "parameter", cmd);
  return false;
}

void SdCard::start_read(u32 arg) {
  u64 addr;
  if (!check_address(17, arg, addr, false)) return;
  respond(0x00);
  note_command(17, arg, 0x00, false);
  u8 sec[512];
  u32 n = static_cast<u32>(addr / 512);
  read_sector(n, sec);
  unsigned len = type_ == Type::Sdhc ? 512 : blocklen_;
  const u8* data = sec + addr % 512;
  for (unsigned i = 0; i < nac_; ++i) out_.push_back({0xFF, Kind::Fill});
  out_.push_back({kToken, Kind::Token});
  for (unsigned i = 0; i < len; ++i) out_.push_back({data[i], Kind::Data});
  u16 crc = crc16(data, len);
  out_.push_back({static_cast<u8>(crc >> 8), Kind::Data});
  out_.push_back({static_cast<u8>(crc), Kind::Last});
  ctx_->events.emit(Event(ctx_->sched.now(), "sd-read").add("sector", static_cast<u64>(n)));
}

void SdCard::start_write(u32 arg) {
  u64 addr;
  if (!check_address(24, arg, addr, true)) return;
  respond(0x00);
  note_command(24, arg, 0x00, false);
  waddr_ = addr;
  rx_ = Rx::WriteToken;
  since_r1_ = 0;
}

void SdCard::write_done() {
  rx_ = Rx::Command;
  u16 got = static_cast<u16>((wbuf_[512] << 8) | wbuf_[513]);
  if (crc_on_ && got != crc16(wbuf_.data(), 512)) {
    out_.push_back({kDataCrcError, Kind::Resp});
    error("data-crc", 24);
    return;
  }
  u32 n = static_cast<u32>(waddr_ / 512);
  write_sector(n, wbuf_.data());
  out_.push_back({kDataAccepted, Kind::Resp});
  busy_until_ = ctx_->sched.now() + busy_;
  busy_noted_ = false;
  // DO is a level while busy: it goes high when programming ends, wherever
  // the byte being clocked is.
  if (busy_event_) ctx_->sched.cancel(busy_event_);
  busy_event_ = ctx_->sched.at(busy_until_, [this] {
    busy_event_ = 0;
    if (out_.empty()) port_->replace_out(0xFF);
  });
  ctx_->events.emit(Event(ctx_->sched.now(), "sd-write").add("sector", static_cast<u64>(n)));
}

void SdCard::command() {
  u8 cmd = cmd_[0] & 0x3F;
  u32 arg = (u32{cmd_[1]} << 24) | (u32{cmd_[2]} << 16) | (u32{cmd_[3]} << 8) | cmd_[4];
  bool crc_ok = cmd_[5] == static_cast<u8>((crc7(cmd_, 5) << 1) | 1);

  if (!powered_) {
    if (clocks_ < kPowerUpClocks) {
      error("power-up", cmd);  // not yet ready: no answer
      return;
    }
    powered_ = true;
    if (cs_low_clocks_)
      ctx_->events.emit(Event(ctx_->sched.now(), "sd-timing").add("what", "power-up-cs-low"));
  }
  if (!spi_mode_) {
    // Native mode: the card takes CMD0 with CS low (it is selected) and
    // switches to SPI mode; a frame with a bad CRC is ignored.
    if (cmd != 0 || !crc_ok) {
      error(cmd != 0 ? "not-in-spi-mode" : "crc", cmd);
      return;
    }
    spi_mode_ = true;
    power_reset();
    respond(kIdle);
    note_command(0, arg, kIdle, false);
    return;
  }
  bool app = app_;
  app_ = false;
  if ((crc_on_ || cmd == 0 || cmd == 8) && !crc_ok) {
    u8 r1 = static_cast<u8>(r1_bits() | kCrcErr);
    respond(r1);
    note_command(cmd, arg, r1, app);
    error("crc", cmd);
    return;
  }
  bool mmc = type_ == Type::Mmc;
  bool v2 = type_ == Type::SdscV2 || type_ == Type::Sdhc;
  if (app && cmd != 41) return illegal(cmd, arg, app);  // no other ACMD is modelled
  switch (cmd) {
    case 0:
      power_reset();
      respond(kIdle);
      note_command(0, arg, kIdle, false);
      return;
    case 1:
      if (!mmc && !cmd1_) return illegal(cmd, arg, app);
      // A high-capacity card sees HCS only once CMD8 was accepted.
      return init_poll(1, arg, type_ != Type::Sdhc || (cmd8_ok_ && (arg & kHcs)));
    case 8: {
      if (!v2 || !idle_) return illegal(cmd, arg, app);
      bool voltage_ok = ((arg >> 8) & 0xF) == 0x1;  // 2.7-3.6 V
      cmd8_ok_ = voltage_ok;
      respond(r1_bits(), {0x00, 0x00, static_cast<u8>(voltage_ok ? 0x01 : 0x00), static_cast<u8>(arg)});
      note_command(8, arg, r1_bits(), false);
      return;
    }
    case 55:
      if (mmc) return illegal(cmd, arg, app);
      app_ = true;
      respond(r1_bits());
      note_command(55, arg, r1_bits(), false);
      return;
    case 41:
      if (!app) return illegal(cmd, arg, app);
      return init_poll(41, arg, type_ != Type::Sdhc || (cmd8_ok_ && (arg & kHcs)));
    case 58: {
      u32 ocr = 0x00FF8000;  // 2.7-3.6 V
      if (!idle_) ocr |= 1u << 31;
      if (!idle_ && type_ == Type::Sdhc) ocr |= kHcs;  // CCS
      respond(r1_bits(), {static_cast<u8>(ocr >> 24), static_cast<u8>(ocr >> 16), static_cast<u8>(ocr >> 8),
                          static_cast<u8>(ocr)});
      note_command(58, arg, r1_bits(), false);
      return;
    }
    case 59:
      crc_on_ = arg & 1;
      respond(r1_bits());
      note_command(59, arg, r1_bits(), false);
      return;
    case 16:
      if (idle_) return illegal(cmd, arg, app);
      if (type_ != Type::Sdhc) {
        if (arg == 0 || arg > 512) {
          respond(kParamErr);
          note_command(16, arg, kParamErr, false);
          error("parameter", 16);
          return;
        }
        blocklen_ = arg;
      }
      respond(0x00);
      note_command(16, arg, 0x00, false);
      return;
    case 17:
      if (idle_) return illegal(cmd, arg, app);
      return start_read(arg);
    case 24:
      if (idle_) return illegal(cmd, arg, app);
      return start_write(arg);
    default:
      return illegal(cmd, arg, app);
  }
}

}  // namespace vb
