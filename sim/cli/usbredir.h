// `vboard run IMAGE --usbredir [listen:]HOST:PORT`: the board's USB device
// exported over usbredir (sim/usb/usbredir.h) to a virtual machine, with
// the board paced to real time, since the VM's USB stack counts its
// time-outs in real time. The built-in host is unplugged for the run.
//
//   HOST:PORT          connect to the VM's usbredir socket (QEMU:
//                      -chardev socket,server=on,...); tried again every
//                      second until it answers and after it closes
//   listen:[HOST:]PORT wait for the VM to connect (QEMU: -chardev
//                      socket,...,reconnect=1); HOST defaults to 127.0.0.1
//
// Standard input takes one command a line: DEVICE.PARAM=VALUE (as --set,
// key1.pressed=1 presses the key) or usbredir.plugged=0|1 (the cable pulled
// out of the VM and plugged in again).
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "sim/board/brindlemark.h"

namespace vb {

struct RedirTarget {
  bool listen = false;
  std::string host;
  std::string port;
};

// UsageError for anything but [listen:]HOST:PORT / listen:PORT.
RedirTarget parse_usbredir(const std::string& spec);

// Takes the built-in host off the cable (before Board::start).
void unplug_builtin_host(Board& board);

// Runs the started board paced to real time, its USB device on the socket,
// until SIGINT/SIGTERM or, with `run_for`, that much board time; calls
// `each_slice` after every slice of board time (1 ms at most). Returns the
// exit status.
int run_usbredir(Board& board, const RedirTarget& target, std::optional<Time> run_for,
                 const std::function<void()>& each_slice);

}  // namespace vb
