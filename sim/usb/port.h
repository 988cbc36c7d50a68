// The USB cable at transaction level, seen from the host.
//
// A device (the chip's USB module) implements DevicePort; a host drives it
// one transaction at a time, as a host controller puts tokens on the bus,
// and gets the device's answer back: a handshake, and for IN the data
// packet. Bus states (reset, frames, resume) are calls too. Nothing here
// knows descriptors or requests: control transfers are built on top of this
// (sim/usb/control.h), so that any host (the built-in one, or a bridge to a
// real host stack) drives the device the same way.
#pragma once
#include <functional>
#include <vector>

#include "sim/core/types.h"

namespace vb::usb {

enum class Pid : u8 { Out = 0x1, In = 0x9, Setup = 0xD };

enum class Handshake : u8 {
  Ack,      // OUT/SETUP taken; IN: data packet sent
  Nak,      // not ready
  Stall,    // endpoint halted or request refused
  Timeout,  // no answer at all (not addressed, not connected, endpoint off, suspended)
};

struct Reply {
  Handshake hs = Handshake::Timeout;
  bool data1 = false;   // IN: the packet's DATA0/DATA1 PID
  std::vector<u8> data;  // IN: the packet's bytes
};

class DevicePort {
 public:
  virtual ~DevicePort() = default;
  // A full-speed pull-up on D+: the device is there for the host.
  virtual bool connected() const = 0;
  // Called whenever connected() changes.
  virtual void on_connect_change(std::function<void(bool)> fn) = 0;
  // VBUS from the host (cable plugged).
  virtual void set_vbus(bool on) = 0;
  // SE0 driven by the host (true) or released (false).
  virtual void bus_reset(bool active) = 0;
  // A start-of-frame packet.
  virtual void sof(u16 frame) = 0;
  // The host's resume signalling (K state) after a suspend.
  virtual void resume_signal() = 0;
  // One transaction: a token to address/endpoint, with the data packet of a
  // SETUP or OUT (its DATA0/DATA1 PID in data1).
  virtual Reply transaction(Pid pid, u8 address, u8 endpoint, bool data1, const std::vector<u8>& data) = 0;
};

}  // namespace vb::usb
