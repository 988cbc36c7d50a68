// The vboard subcommands, called by main once the command line is parsed.
// Each returns the process exit code; usage and input errors are thrown as
// UsageError and reported by main (exit 2).
#pragma once
#include <string>
#include <vector>

namespace vb {

using Args = std::vector<std::string>;

struct RunOptions {
  std::string image;
  std::string run_for;  // a duration, empty: until a signal or the view ends
  std::string events;
  bool events_given = false;  // --events "" is an error, not "no events"
  std::vector<std::string> sets;
  std::string seed = "1";
  bool no_strict = false;
  std::string uart;
  std::string usb;  // "pty": the USB host's CDC data on a pseudo-terminal
  std::string usbredir;  // [listen:]HOST:PORT: the USB device exported to a VM
  bool usbredir_given = false;
  std::string vcd, vcd_pins;
  bool vcd_given = false;
  std::string gdb;  // [HOST:]PORT of the GDB remote stub, empty: none
  bool gdb_nowait = false;
  std::string trace;  // instruction trace file, empty: none
  long long trace_limit = 1'000'000;
  std::string web;  // [HOST:]PORT of the web view (sim/web/webview.h)
  bool web_given = false, web_allow_remote = false, web_paused = false;
  double web_edge_rate = 200000;  // --web-edge-rate
};

struct TestOptions {
  std::vector<std::string> files;  // scenario files or directories of them
  std::string events;
  bool events_given = false;
  std::string seed;  // empty: each scenario's own
};

int cmd_run(const RunOptions& o);
int cmd_test(const TestOptions& o);
int cmd_exec(const Args& args);  // vboard exec PROGRAM.elf
int cmd_devices();
int cmd_events(bool json);

}  // namespace vb
