// USB OTG module of the PIC32MX795F512L in device mode (data sheet, USB
// chapter; buffer descriptors as the module reads and writes them).
//
// Registers by field: U1OTGIR/IE/STAT/CON, U1PWRC, U1IR/IE, U1EIR/EIE,
// U1STAT, U1CON, U1ADDR, U1BDTP1-3, U1FRML/H, U1TOK, U1SOF, U1CNFG1,
// U1EP0-15. Interrupt flags in U1IR, U1EIR and U1OTGIR are write-1-to-clear
// (a 1 written through any of the register's addresses clears that flag [C
// for the aliases]); UERRIF is the summary of U1EIR & U1EIE [C] and
// read-only. Host-mode behaviour (HOSTEN, U1TOK, U1SOF) is not modelled.
//
// Buffer descriptors live in guest RAM at the 512-byte aligned address in
// U1BDTP1-3; four per endpoint, index ep*4 + dir*2 + ppbi (dir 1 = IN). The
// module keeps one even/odd pointer per endpoint direction, advanced by each
// completed transaction and reset to even by U1CON.PPBRST. Per transaction:
//   - not addressed (U1ADDR), endpoint direction off (U1EPn), module off,
//     not powered, suspended or without its 48 MHz clock: no answer;
//   - PKTDIS set, the U1STAT FIFO full (4 entries) or UOWN = 0: NAK
//     (a NAK to a SETUP is reported: a device must accept every SETUP);
//   - U1EPn.EPSTALL or BSTALL in the descriptor: STALL, EPSTALL set,
//     STALLIF; the descriptor is untouched (UOWN stays 1). A SETUP on a
//     control endpoint is taken whatever the stall [C];
//   - OUT with DTS set and the wrong DATA0/1: ACK, packet dropped, no
//     transaction reported (a SETUP is taken whatever its toggle);
//   - otherwise the data goes to/from the buffer, the descriptor comes back
//     with UOWN = 0, the token's PID in bits 5:2, the received DATA0/1 and
//     the byte count; U1STAT gets an entry, TRNIF is set; a SETUP also sets
//     U1CON.PKTDIS. Clearing TRNIF moves U1STAT to the next entry.
// Bus reset (SE0 from the host): URSTIF, U1ADDR = 0. SOF: U1FRML/H, SOFIF.
// 3 ms without bus activity: IDLEIF. Activity sets U1OTGIR.ACTVIF; the
// host's resume signalling sets RESUMEIF. While U1PWRC.USUSPEND is set the
// module answers nothing and a bus reset is seen once USUSPEND is cleared.
//
// The module needs the USB PLL (DEVCFG2.UPLLEN = 0) fed 4 MHz (crystal /
// UPLLIDIV); otherwise setting USBEN gives a warning event and the device
// never connects. The D+ pull-up (DevicePort::connected) is on while USBPWR
// and USBEN are set, HOSTEN is clear and the clock is good; with
// U1OTGCON.OTGEN = 1 it follows DPPULUP instead (the SIE still needs USBEN
// to answer).
//
// The interrupt request (irq::kUsb) is a level: any flag of U1IR & U1IE or
// U1OTGIR & U1OTGIE.
#pragma once
#include <deque>
#include <functional>
#include <string>

#include "sim/core/events.h"
#include "sim/core/irq.h"
#include "sim/core/scheduler.h"
#include "sim/core/sfr.h"
#include "sim/soc/peripheral.h"
#include "sim/usb/port.h"

namespace vb {

class UsbModule : public Peripheral, public usb::DevicePort {
 public:
  static constexpr u32 kBase = 0x1F885000;  // physical
  static constexpr size_t kStatFifo = 4;
  enum : size_t {
    OTGIR, OTGIE, OTGSTAT, OTGCON, PWRC, IR, IE, EIR, EIE, STAT, CON, ADDR, BDTP1, FRML, FRMH, TOK, SOF,
    BDTP2, BDTP3, CNFG1, EP0
  };
  // U1IR
  static constexpr u32 URSTIF = 1u << 0, UERRIF = 1u << 1, SOFIF = 1u << 2, TRNIF = 1u << 3, IDLEIF = 1u << 4,
                       RESUMEIF = 1u << 5, STALLIF = 1u << 7;
  // U1OTGIR
  static constexpr u32 ACTVIF = 1u << 4;
  // U1EIR
  static constexpr u32 PIDEF = 1u << 0, DMAEF = 1u << 5, BMXEF = 1u << 6;
  // U1CON
  static constexpr u32 USBEN = 1u << 0, PPBRST = 1u << 1, RESUME = 1u << 2, HOSTEN = 1u << 3, PKTDIS = 1u << 5,
                       SE0 = 1u << 6, JSTATE = 1u << 7;
  // U1PWRC
  static constexpr u32 USBPWR = 1u << 0, USUSPEND = 1u << 1;
  // U1EPn
  static constexpr u32 EPHSHK = 1u << 0, EPSTALL = 1u << 1, EPTXEN = 1u << 2, EPRXEN = 1u << 3,
                       EPCONDIS = 1u << 4;
  // Buffer descriptor word 0
  static constexpr u32 BD_UOWN = 1u << 7, BD_DATA1 = 1u << 6, BD_DTS = 1u << 3, BD_BSTALL = 1u << 2;

  explicit UsbModule(PeripheralContext& ctx);

  u32 on_read(size_t reg, u32 stored) override;
  void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) override;
  void on_reset() override;

  // DevicePort
  bool connected() const override { return connected_; }
  void on_connect_change(std::function<void(bool)> fn) override { connect_fn_ = std::move(fn); }
  void set_vbus(bool on) override;
  void bus_reset(bool active) override;
  void sof(u16 frame) override;
  void resume_signal() override;
  usb::Reply transaction(usb::Pid pid, u8 address, u8 endpoint, bool data1, const std::vector<u8>& data) override;

  // The USB PLL gives the module its 48 MHz (DEVCFG2 and the crystal).
  bool clock_ok() const { return clock_ok_; }
  u32 bdt_address() const;
  size_t stat_fifo_count() const { return stat_.size(); }

 private:
  void flag(size_t reg, u32 bits);
  void activity();
  void arm_idle();
  void update();  // pull-up, UERRIF, interrupt level
  bool running() const;
  bool pulled_up() const;

  std::function<void(bool)> connect_fn_;
  bool connected_ = false;
  bool clock_ok_ = false;
  bool warned_clock_ = false;
  bool vbus_ = false;
  bool se0_ = false;
  bool reset_seen_ = false;  // URSTIF given for the SE0 in progress
  bool level_ = false;
  u8 ppbi_[16][2] = {};
  std::deque<u32> stat_;  // U1STAT entries
  Scheduler::Id idle_event_ = 0;
  std::string clock_problem_;
};

}  // namespace vb
