// vboard: the virtual Brindlemark V1. The command line is described once,
// here, to the argument parser: its --help texts are the usage documentation
// (docs/vboard.md quotes them, and a test keeps the two the same).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "sim/cli/commands.h"
#include "sim/core/types.h"

#ifndef VBOARD_VERSION
#define VBOARD_VERSION "unknown"
#endif

namespace {

// Out of memory anywhere (in any thread, before main): every failed
// operator new ends here, with the same message and exit status as main's
// handler, never an abort. Nothing is thrown: with too little memory even
// the bad_alloc that would report it cannot be allocated.
[[noreturn]] void on_out_of_memory() {
  static const char kMsg[] = "vboard: out of memory\n";
  [[maybe_unused]] ssize_t n = ::write(2, kMsg, sizeof kMsg - 1);
  std::_Exit(3);
}

struct OutOfMemoryHandler {
  OutOfMemoryHandler() { std::set_new_handler(on_out_of_memory); }
};
// Before every other static initialiser of the program.
__attribute__((init_priority(101))) OutOfMemoryHandler out_of_memory_handler;

const char kDocs[] = "Documentation: docs/vboard.md in the source tree.";

// Everything CLI11 did not take: the first unknown option or surplus argument
// is the error.
void reject_extras(const CLI::App& cmd, const std::string& what) {
  for (const std::string& a : cmd.remaining()) {
    if (a.size() > 1 && a[0] == '-') throw vb::UsageError(what + ": unknown option " + a);
    throw vb::UsageError(what + ": unexpected argument '" + a + "'");
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vboard: the virtual Brindlemark V1 board (a PIC32MX795F512L and its devices)", "vboard"};
  app.get_formatter()->column_width(24);
  app.footer(kDocs);
  app.set_version_flag("--version", std::string("vboard ") + VBOARD_VERSION);
  app.require_subcommand(0, 1);

  vb::RunOptions ro;
  CLI::App* run = app.add_subcommand("run", "Run an image on the board");
  run->add_option("IMAGE", ro.image, "ELF or HEX file, or an image name (countdigits)")
      ->type_name("");
  run->add_option("--for", ro.run_for, "Board time to run unpaced, then exit (500ms, 3s, 2min)")
      ->type_name("DURATION");
  run->add_option("--events", ro.events, "Every event as a JSON line to FILE (-: stdout)")->type_name("FILE");
  run->add_option("--set", ro.sets, "A device parameter, repeatable (vboard devices)")
      ->type_name("D.P=V")
      ->allow_extra_args(false);
  run->add_option("--seed", ro.seed, "Seed of the board's random generator (default 1)")->type_name("N");
  run->add_flag("--no-strict", ro.no_strict,
                "Unimplemented registers read 0 instead of exit 3");
  run->add_option("--uart", ro.uart, "Serial terminal on a new pty, or on stdin/stdout")
      ->type_name("pty|stdio");
  run->add_option("--usb", ro.usb, "The USB serial port's data on a new pty")->type_name("pty");
  run->add_option("--usbredir", ro.usbredir, "USB device to a VM: HOST:PORT or listen:PORT")
      ->type_name("ADDR");
  run->add_option("--vcd", ro.vcd, "Value change dump of --vcd-pins (1 ns timescale)")
      ->type_name("FILE");
  run->add_option("--vcd-pins", ro.vcd_pins, "RB4,U1TX,RD0: pins or aliases (vboard devices), or all")
      ->type_name("PINS");
  run->add_option("--web", ro.web, "The web view of the board on that address (port 0: any)")
      ->type_name("[HOST:]PORT");
  run->add_flag("--web-allow-remote", ro.web_allow_remote, "Let --web listen on an address that is not loopback");
  run->add_flag("--web-paused", ro.web_paused, "With --web: paused until a page resumes the board");
  run->add_option("--web-edge-rate", ro.web_edge_rate, "With --web: pin edges a page gets per second (200000)")
      ->type_name("N")
      ->check(CLI::Range(100.0, 1e8).description(""));
  run->add_option("--gdb", ro.gdb, "A GDB remote stub, halted at reset (docs/debugging.md)")
      ->type_name("[HOST:]PORT");
  run->add_flag("--gdb-nowait", ro.gdb_nowait, "With --gdb: run until GDB connects");
  run->add_option("--trace", ro.trace, "An instruction trace to FILE (-: stdout)")->type_name("FILE");
  run->add_option("--trace-limit", ro.trace_limit, "Lines of the trace at most (default 1000000)")
      ->type_name("N");
  run->footer(std::string("Without --for: the live view on a terminal, else paced to real time until\n"
                          "Ctrl-C or SIGTERM. Durations take ns, us, ms, s or min.\n") +
              kDocs);
  run->allow_extras();

  vb::TestOptions to;
  CLI::App* test = app.add_subcommand("test", "Run scenario files and check them");
  test->add_option("SCENARIO", to.files, "Scenario files, or directories of *.yaml files")
      ->type_name("")
      ->required();
  test->add_option("--events", to.events, "Every event as a JSON line to FILE (-: stdout)")->type_name("FILE");
  test->add_option("--seed", to.seed, "Seed for every scenario instead of its own")->type_name("N");
  test->footer(std::string("Ends with 'N passed, N failed' on stdout. Exit 0: all passed. With one file:\n"
                           "1 a failed expectation, 42 the time limit, 2 a bad file; with several: 1.\n") +
               kDocs);
  test->allow_extras();

  vb::Args exec_args;
  CLI::App* exec = app.add_subcommand("exec", "Run a mipsel Linux program on the bare CPU");
  exec->add_option("PROGRAM", exec_args, "The program (ELF)")->type_name("");
  exec->footer(std::string("A static o32 program that uses only write and exit, as qemu-mipsel runs it.\n") + kDocs);
  exec->allow_extras();

  CLI::App* devices = app.add_subcommand("devices", "The board's devices, pins and parameters");
  devices->footer(kDocs);
  devices->allow_extras();

  bool events_json = false;
  CLI::App* events = app.add_subcommand("events", "Every event type with its fields");
  events->add_flag("--json", events_json, "As one JSON document");
  events->footer(kDocs);
  events->allow_extras();

  std::string help_topic;
  CLI::App* help = app.add_subcommand("help", "This help, or a command's (vboard help run)");
  help->add_option("COMMAND", help_topic, "A command")->type_name("");

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string what = "vboard";
    for (CLI::App* sub : app.get_subcommands()) what = sub->get_name();
    std::fprintf(stderr, "vboard: %s: %s (see vboard %s--help)\n", what.c_str(), e.what(),
                 what == "vboard" ? "" : (what + " ").c_str());
    return 2;
  }

  try {
    if (*help || app.get_subcommands().empty()) {
      if (help_topic.empty()) {
        (*help ? std::cout : std::cerr) << app.get_formatter()->make_help(&app, "", CLI::AppFormatMode::Normal);
        return *help ? 0 : 2;
      }
      for (CLI::App* sub : app.get_subcommands({}))
        if (sub->get_name() == help_topic) {
          std::cout << sub->help("vboard");
          return 0;
        }
      throw vb::UsageError("help: no command " + help_topic + " (run, test, exec, devices, events)");
    }
    if (*run) {
      ro.events_given = run->count("--events") > 0;
      ro.vcd_given = run->count("--vcd") > 0;
      ro.usbredir_given = run->count("--usbredir") > 0;
      ro.web_given = run->count("--web") > 0;
      // Before the surplus arguments: `--set ds18b20.temp_c 20` leaves "20" over.
      for (const std::string& a : ro.sets)
        if (a.find('=') == std::string::npos)
          throw vb::UsageError("--set takes DEVICE.PARAM=VALUE in one argument (--set ds18b20.temp_c=20), not '" + a +
                               "'");
      reject_extras(*run, "run");
      return vb::cmd_run(ro);
    }
    if (*test) {
      to.events_given = test->count("--events") > 0;
      reject_extras(*test, "test");
      return vb::cmd_test(to);
    }
    if (*exec) {
      for (const std::string& a : exec->remaining()) exec_args.push_back(a);
      return vb::cmd_exec(exec_args);
    }
    if (*devices) {
      if (!devices->remaining().empty()) throw vb::UsageError("devices: takes no arguments");
      return vb::cmd_devices();
    }
    if (*events) {
      if (!events->remaining().empty()) throw vb::UsageError("events: takes no arguments");
      return vb::cmd_events(events_json);
    }
  } catch (const vb::UsageError& e) {
    std::fprintf(stderr, "vboard: %s\n", e.what());
    return 2;
  } catch (const vb::SimError& e) {
    std::fprintf(stderr, "vboard: %s\n", e.what());
    return 3;
  } catch (const std::bad_alloc&) {
    std::fputs("vboard: out of memory\n", stderr);
    return 3;
  }
  return 0;
}
