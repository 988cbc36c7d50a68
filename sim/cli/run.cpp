// vboard run IMAGE [options]: runs an image on the board.
//   --for DURATION    board time to run, then exit 0 (without it: the live
//                     view on a terminal, else paced to real time until
//                     SIGINT/SIGTERM)
//   --events FILE     JSON Lines of every event ("-": stdout)
//   --set D.P=V       device parameter (repeatable)
//   --seed N          the board's random generator (default 1)
//   --no-strict       unimplemented registers read 0 instead of stopping
//   --uart pty|stdio  bridge the serial terminal
//   --usb pty         the USB serial port's data on a pseudo-terminal
//   --vcd FILE --vcd-pins RB4,U1TX,...
//   --web [HOST:]PORT the web view (sim/web/webview.h); --web-allow-remote
//                     for an address that is not loopback, --web-paused to
//                     start paused (the page's resume starts the board)
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "sim/board/brindlemark.h"
#include "sim/cli/commands.h"
#include "sim/cli/common.h"
#include "sim/cli/liveview.h"
#include "sim/cli/pacer.h"
#include "sim/cli/stopsignal.h"
#include "sim/usb/host.h"
#include "sim/web/webview.h"

namespace vb {

int cmd_run(const Args& args) {
  std::string image, events_path, uart, usb, vcd_path, vcd_pins;
  std::optional<std::string> web;
  bool web_allow_remote = false, web_paused = false;
  std::optional<Time> run_for;
  std::vector<std::string> sets;
  Board::Options bo;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError("run: " + a + " needs a value");
      return args[++i];
    };
    if (a == "--for") {
      run_for = parse_duration("--for", value());
    } else if (a == "--events") {
      events_path = value();
      if (events_path.empty()) throw UsageError("--events: empty file name (\"-\" is standard output)");
    } else if (a == "--set") {
      sets.push_back(value());
    } else if (a == "--seed") {
      bo.seed = parse_seed(value());
    } else if (a == "--no-strict") {
      bo.strict = false;
    } else if (a == "--uart") {
      uart = value();
      if (uart != "pty" && uart != "stdio") throw UsageError("--uart: pty or stdio, not '" + uart + "'");
    } else if (a == "--usb") {
      usb = value();
      if (usb != "pty") throw UsageError("--usb: pty, not '" + usb + "'");
    } else if (a == "--vcd") {
      vcd_path = value();
      if (vcd_path.empty()) throw UsageError("--vcd: empty file name");
    } else if (a == "--vcd-pins") {
      vcd_pins = value();
    } else if (a == "--web") {
      web = value();
    } else if (a == "--web-allow-remote") {
      web_allow_remote = true;
    } else if (a == "--web-paused") {
      web_paused = true;
    } else if (!a.empty() && a[0] == '-') {
      throw UsageError("run: unknown option " + a);
    } else if (image.empty()) {
      image = a;
    } else {
      throw UsageError("run: more than one image: " + image + ", " + a);
    }
  }
  if (image.empty()) throw UsageError("run: no image given");
  if (vcd_path.empty() != vcd_pins.empty()) throw UsageError("run: --vcd and --vcd-pins go together");
  if ((web_allow_remote || web_paused) && !web) throw UsageError("run: --web-allow-remote and --web-paused go with --web");
  std::optional<WebAddress> web_address;
  if (web) web_address = parse_web_address(*web, web_allow_remote);
  if (uart == "stdio" && events_path == "-") throw UsageError("run: --uart stdio and --events - both want stdout");

  // With --for, SIGINT/SIGTERM from here on stop the run between slices.
  std::optional<StopSignals> signals;
  if (run_for || web_address) signals.emplace();
  Board board(bo);
  for (const std::string& s : sets) board.set(s);
  board.load_image(resolve_image(image));

  std::unique_ptr<EventLog> log;
  if (!events_path.empty()) {
    log = std::make_unique<EventLog>(events_path);
    board.events().listen([&log](const Event& e) { log->write(e); });
  }
  HostSerial* serial = nullptr;
  if (!uart.empty()) {
    serial = board.serial();
    if (!serial) throw UsageError("--uart: no serial terminal is wired on this board");
    if (uart == "pty")
      std::fprintf(stderr, "vboard: UART1 terminal on %s\n", serial->open_pty().c_str());
    else
      serial->use_stdio();
  }
  if (!usb.empty()) {
    usb::Host* host = board.find<usb::Host>();
    if (!host) throw UsageError("--usb: no USB host is wired on this board");
    std::fprintf(stderr, "vboard: USB serial port on %s\n", host->open_pty().c_str());
  }
  std::unique_ptr<VcdWriter> vcd;
  if (!vcd_path.empty()) vcd = board.open_vcd(vcd_path, vcd_pins);

  std::unique_ptr<WebView> webview;
  if (web_address) {
    webview = std::make_unique<WebView>(board, *web_address);
    if (web_paused) webview->pause();
    std::fprintf(stderr, "vboard: web view on %s\n", webview->url().c_str());
  }

  board.start();
  int status = 0;
  if (webview) {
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
      if (StopSignals::caught()) {
        status = StopSignals::exit_status();
        break;
      }
    }
  } else if (isatty(STDOUT_FILENO) && isatty(STDIN_FILENO) && uart != "stdio" && events_path != "-") {
    LiveView view(board);
    view.run();
  } else {
    Pacer pacer(board);
    pacer.run_until_signal(serial);
  }
  board.events().flush(board.sched().now());
  if (vcd) vcd->finish(board.sched().now());
  if (log) log->close();
  if (webview && webview->dropped())
    std::fprintf(stderr, "vboard: web: %llu messages dropped for pages that did not keep up\n",
                 static_cast<unsigned long long>(webview->dropped()));
  return status;
}

}  // namespace vb
