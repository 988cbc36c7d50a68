// Controller driver: what the device core needs from the USB module, and
// nothing about USB above single packets.
//
// Endpoint directions are "in" (device to host) and "out". A transfer is
// armed one packet at a time; the driver keeps each endpoint direction's
// data toggle and its ping-pong buffer pointer, and copies packet data
// between the caller and its own buffers in RAM. The interrupt handler
// records what the module reports as events; the device core drains them.
#pragma once

#include <stdint.h>

namespace usb::dcd {

constexpr unsigned MAX_PACKET = 64;

enum class EventType : uint8_t { Reset, Setup, Done, Suspend, Resume, Stall, Error };

struct Event {
  EventType type;
  uint8_t ep;
  bool in;
  uint16_t len;            // bytes transferred (Done, Setup)
  bool data1;              // the packet's DATA0/DATA1 (OUT)
  const uint8_t* data;     // OUT packet data (Done on an OUT endpoint), until re-armed twice
  uint8_t setup[8];        // the setup packet (Setup)
};

// Powers the module and readies endpoint 0; the device is not yet connected.
void init();
// Connects to the bus (the module's pull-up on D+) and enables its interrupt.
void connect();
// After a bus reset: address 0, endpoints 1..15 off, every buffer back with
// the driver, ping-pong pointers even, endpoint 0 waiting for a SETUP.
void bus_reset();
void set_address(uint8_t address);

// Enables endpoint ep (1..15) for the directions given; toggles start at DATA0.
void ep_open(uint8_t ep, bool in, bool out);
void ep_close(uint8_t ep);

// The data toggle of the next packet armed on this endpoint direction.
void set_toggle(uint8_t ep, bool in, bool data1);
// Arms one packet: an IN packet of len bytes (copied now), or an OUT buffer
// for up to len bytes. sync = 1 makes the module drop OUT packets whose
// toggle does not match (a SETUP is accepted whatever its toggle).
void xfer(uint8_t ep, bool in, const uint8_t* data, uint16_t len, bool sync = true);
// A packet armed on this direction that the module has not yet transferred.
bool busy(uint8_t ep, bool in);
// Answers the next token on this direction with STALL until cancelled.
void stall(uint8_t ep, bool in);
// Takes back whatever is armed (packets and stalls) on this direction.
void cancel(uint8_t ep, bool in);
// Lets the module process tokens again after a SETUP (PKTDIS = 0).
void resume_tokens();

void suspend();
void resume();

// Holds the USB interrupt off (main-loop code touching endpoint state the
// interrupt also uses); returns whether it was on, for int_restore.
bool int_disable();
void int_restore(bool was_on);

// Reads the module's flags into events (interrupt context).
void int_handler();
bool get_event(Event& ev);

}  // namespace usb::dcd
