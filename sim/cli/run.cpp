// vboard run IMAGE [options]: runs an image on the board (the options are
// described in main.cpp, the one place the command line is defined).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "sim/board/brindlemark.h"
#include "sim/cli/commands.h"
#include "sim/cli/common.h"
#include "sim/cli/liveview.h"
#include "sim/cli/pacer.h"
#include "sim/cli/progress.h"
#include "sim/cli/stopsignal.h"
#include "sim/cli/usbredir.h"
#include "sim/usb/host.h"
#include "sim/debug/gdbserver.h"
#include "sim/debug/symbols.h"
#include "sim/debug/trace.h"
#include "sim/web/webview.h"

namespace vb {

namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// "RB4, U1TX" -> "RB4,U1TX"; "all" -> every pin of the chip's ports.
std::string vcd_pin_list(Board& board, const std::string& text) {
  if (trim(text) == "all") {
    std::string out;
    for (char port = 'A'; port <= 'G'; ++port)
      for (int bit = 0; bit < 16; ++bit) {
        std::string pin = std::string("R") + port + std::to_string(bit);
        if (board.has_net(pin)) out += (out.empty() ? "" : ",") + pin;
      }
    return out;
  }
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    out += (start ? "," : "") + trim(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

}  // namespace

int cmd_run(const RunOptions& o) {
  std::optional<Time> run_for;
  if (!o.run_for.empty()) run_for = parse_duration("--for", o.run_for);
  Board::Options bo;
  bo.seed = parse_seed(o.seed);
  bo.strict = !o.no_strict;
  if (o.image.empty()) throw UsageError("run: no image given (vboard run IMAGE; see vboard run --help)");
  if (!o.uart.empty() && o.uart != "pty" && o.uart != "stdio")
    throw UsageError("--uart: pty or stdio, not '" + o.uart + "'");
  if (!o.usb.empty() && o.usb != "pty") throw UsageError("--usb: pty, not '" + o.usb + "'");
  std::optional<RedirTarget> redir;
  if (o.usbredir_given) redir = parse_usbredir(o.usbredir);
  if (redir && !o.usb.empty()) throw UsageError("run: --usb and --usbredir both want the USB device");
  if (o.vcd_given != !o.vcd_pins.empty()) throw UsageError("run: --vcd and --vcd-pins go together");
  if (o.uart == "stdio" && o.events == "-") throw UsageError("run: --uart stdio and --events - both want stdout");
  if (o.events_given && o.events.empty()) throw UsageError("--events: empty file name (\"-\" is standard output)");
  if (o.vcd_given && o.vcd.empty()) throw UsageError("--vcd: empty file name");
  if ((o.web_allow_remote || o.web_paused) && !o.web_given)
    throw UsageError("run: --web-allow-remote and --web-paused go with --web");
  std::optional<WebAddress> web_address;
  if (o.web_given) web_address = parse_web_address(o.web, o.web_allow_remote);
  if (web_address && redir) throw UsageError("run: --web and --usbredir both pace the board; choose one");
  std::optional<GdbServerOptions> gdb;
  if (!o.gdb.empty()) parse_gdb_address(o.gdb, gdb.emplace());
  if (o.gdb_nowait && !gdb) throw UsageError("run: --gdb-nowait needs --gdb");
  if (o.trace_limit <= 0) throw UsageError("--trace-limit: must be positive");

  // With --for, SIGINT/SIGTERM from here on stop the run between slices.
  std::optional<StopSignals> signals;
  if ((run_for || web_address) && !redir) signals.emplace();

  Board board(bo);
  for (const std::string& s : o.sets) board.set(s);
  const std::string image = resolve_image(o.image);
  board.load_image(image);

  std::unique_ptr<EventLog> log;
  u64 written = 0, faults = 0;
  if (o.events_given) log = std::make_unique<EventLog>(o.events);
  board.events().listen([&](const Event& e) {
    if (log) {
      log->write(e);
      ++written;
    }
    if (e.type() == "fault") ++faults;
    if (e.type() == "fault-repeat") faults += std::stoull(e.get("count"));  // repeats come counted
  });
  HostSerial* serial = nullptr;
  std::string pty;
  if (!o.uart.empty()) {
    serial = board.serial();
    if (!serial) throw UsageError("--uart: no serial terminal is wired on this board");
    if (o.uart == "pty") {
      pty = serial->open_pty();
      std::fprintf(stderr, "vboard: UART1 terminal on %s\n", pty.c_str());
    } else {
      serial->use_stdio();
    }
  }
  std::string usb_pty;
  if (!o.usb.empty()) {
    usb::Host* host = board.find<usb::Host>();
    if (!host) throw UsageError("--usb: no USB host is wired on this board");
    usb_pty = host->open_pty();
    std::fprintf(stderr, "vboard: USB serial port on %s\n", usb_pty.c_str());
  }
  std::unique_ptr<VcdWriter> vcd;
  if (o.vcd_given) vcd = board.open_vcd(o.vcd, vcd_pin_list(board, o.vcd_pins));

  // Progress and the summary go to stderr on a terminal only, never to stdout.
  std::unique_ptr<WebView> webview;
  if (web_address) {
    webview = std::make_unique<WebView>(board, *web_address);
    if (o.web_paused) webview->pause();
    webview->set_edge_rate(o.web_edge_rate);
    std::fprintf(stderr, "vboard: web view on %s\n", webview->url().c_str());
  }

  const bool view = !webview && !run_for && !redir && isatty(STDOUT_FILENO) && isatty(STDIN_FILENO) && o.uart != "stdio" && o.events != "-";
  Progress progress(Progress::stderr_is_terminal() && !view, run_for.value_or(0));
  if (redir) unplug_builtin_host(board);
  board.start();
  std::unique_ptr<Trace> trace;
  if (!o.trace.empty())
    trace = std::make_unique<Trace>(board.chip().cpu(), o.trace, static_cast<u64>(o.trace_limit),
                                    Symbols::from_file(image));
  bool ended = false;
  if (gdb) {
    gdb->nowait = o.gdb_nowait;
    gdb->run_for = run_for;
    gdb->serial = serial;
    ended = serve_gdb(board, *gdb) != GdbEnd::Detached;
  }
  int status = 0;
  if (ended) {
    // GDB ended the session: kill, or --for ran out while it was attached.
  } else if (redir) {
    // Paced to real time, the USB device in the VM (sim/cli/usbredir.h).
    status = run_usbredir(board, *redir, run_for, [&] {
      if (serial) serial->poll_host();
      if (log) log->check();
      if (vcd) vcd->check();
      progress.update(board.sched().now());
    });
  } else if (webview) {
    // Paced as the page chooses; with --for, until that board time.
    status = webview->run(serial, run_for);
  } else if (run_for) {
    // Unpaced; the host side of the terminal is polled every 10 ms of board
    // time, and so are SIGINT/SIGTERM and the output files.
    const Time slice = ms(10);
    while (board.sched().now() < *run_for) {
      board.run_until(std::min(*run_for, board.sched().now() + slice));
      if (serial) serial->poll_host();
      if (log) log->check();
      if (vcd) vcd->check();
      progress.update(board.sched().now());
      if (StopSignals::caught()) {
        status = StopSignals::exit_status();
        break;
      }
    }
  } else if (view) {
    LiveView live(board, LiveView::Options{image, pty, usb_pty});
    live.run();
  } else {
    // Paced to real time until SIGINT or SIGTERM.
    Pacer pacer(board);
    while (!Pacer::interrupted()) {
      pacer.step();
      if (serial) serial->poll_host();
      progress.update(board.sched().now());
    }
  }
  board.events().flush(board.sched().now());
  if (vcd) vcd->finish(board.sched().now());
  if (log) log->close();
  if (progress.enabled()) {
    progress.clear();
    std::fprintf(stderr, "vboard: %s\n", progress.summary(board.sched().now(), written, faults).c_str());
  }
  if (webview && webview->dropped())
    std::fprintf(stderr, "vboard: web: %llu messages dropped for pages that did not keep up\n",
                 static_cast<unsigned long long>(webview->dropped()));
  return status;
}

}  // namespace vb
