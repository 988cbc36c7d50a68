// The web view of `vboard run --web [HOST:]PORT`: one page (built into the
// binary) that draws the board and follows it live over a WebSocket.
//
// The view is one more listener on the board's event bus. Every event goes
// to every open page as JSON (the same objects as `--events`); what a page
// sends (key presses, console bytes, device parameters, pause, speed,
// reset) is queued and applied by the run loop between slices of board
// time, so a page changes the board only where a terminal could, and the
// board's trace does not depend on whether anybody watches.
//
// The HTTP server (civetweb) runs its own threads. Each page has a bounded
// queue of outgoing messages and a thread of its own that writes them: a
// page that does not keep up loses messages (counted, and reported to it)
// instead of slowing the board or the other pages.
//
// The timing panel: a page names up to kMaxPins pins ("pins RF8,SCL2") and
// gets their edges from then on, stamped with board time, in one message
// per slice of board time: {"type":"edges","from_ns":F,"to_ns":T,"pins":
// {"RF8":{"level":1,"t":[d1,d2,...]}}}, where `level` is the pin's level at
// F and each d is the time in ns from the previous edge (the first from F;
// the levels alternate). Only the pins some page asked for are watched.
// Each page has a budget of edges per second of wall time (--web-edge-rate,
// the default kEdgesPerSecond); a pin whose
// edges in a slice do not fit is sent as one dense span instead,
// {"level":L0,"dense":[start,end,count],"end":L1}, and counted as thinned,
// so a fast board costs a page a coarser picture, never the board's pace.
//
// Which devices the image uses (sim/web/usage.h) goes to every page as
// {"type":"devices-used",...} whenever the set grows.
//
// Safety: the page can press keys and type, so the server listens on
// loopback unless an address is given with --web-allow-remote; requests
// whose Origin is not the page's own are refused, and on loopback so are
// requests whose Host is not a loopback name (DNS rebinding).
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/board/brindlemark.h"
#include "sim/web/usage.h"

struct mg_context;
struct mg_connection;

namespace vb {

struct WebAddress {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
};
// "[HOST:]PORT"; UsageError when malformed, and for an address that is not
// loopback unless `allow_remote`.
WebAddress parse_web_address(const std::string& text, bool allow_remote);
bool is_loopback_host(const std::string& host);

class WebView {
 public:
  static constexpr size_t kMaxPins = 16;           // pins one page may watch
  static constexpr double kEdgesPerSecond = 200000;  // a page's edge budget (default)
  // Starts the server (UsageError when it cannot listen there) and starts
  // listening to the board's events.
  WebView(Board& board, const WebAddress& address);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  int port() const { return port_; }
  std::string url() const;

  // Runs the board paced (x1, x10 or as fast as it goes, as the page
  // chooses; x1 at first) until SIGINT/SIGTERM, or until board time
  // `until` when given. Returns the signal's exit status, or 0.
  int run(HostSerial* serial, std::optional<Time> until = std::nullopt);
  // Applies what the pages sent since the last call (the run loop calls it
  // between slices).
  void apply_inputs();
  // A page's budget of edges per second of wall time; a burst of up to a
  // quarter second's worth goes at once.
  void set_edge_rate(double per_second) { edge_rate_ = per_second; }
  // Holds the board until a page resumes it.
  void pause() { paused_ = true; }
  // Tells every page the board has stopped; the server stays up until the
  // destructor.
  void finish();

  // Sends the edges of the watched pins since the last call, and what
  // changed in the devices in use (the run loop calls it after each slice).
  void flush_edges();

  // Messages dropped for slow pages over the run.
  u64 dropped() const { return dropped_total_; }

  // The server's callbacks (civetweb is a C library).
  struct Client;
  int on_request(mg_connection* conn);
  int on_ws_connect(const mg_connection* conn);
  void on_ws_ready(mg_connection* conn);
  int on_ws_data(mg_connection* conn, int bits, char* data, size_t len);
  void on_ws_close(const mg_connection* conn);

 private:
  struct Input {
    std::shared_ptr<Client> from;
    std::string line;
  };
  void on_event(const Event& e);
  void broadcast(const std::string& json);
  void apply(const std::string& line, Client& from);
  void send_status();
  void subscribe(const std::string& list, Client& from);
  // Index in taps_ of a pin's watcher, made on first use.
  size_t tap_for(const std::string& pin);
  std::string hello() const;
  bool origin_ok(const mg_connection* conn) const;

  Board& board_;
  WebAddress address_;
  mg_context* ctx_ = nullptr;
  int port_ = 0;

  mutable std::mutex mu_;  // clients_, state_, history_, inputs_
  std::map<const mg_connection*, std::shared_ptr<Client>> clients_;
  std::map<std::string, std::string> state_;  // the last event of each stateful kind
  std::deque<std::string> history_;           // console bytes, for a page opened late
  std::vector<Input> inputs_;
  std::atomic<u64> dropped_total_{0};

  // Board-thread state.
  // A watched pin: the edges since the last flush (levels alternate from
  // `level0`). Watchers cannot be removed from a net, so a tap stays and
  // only records while `active`; it is shared with the net's watcher, which
  // may outlive the view (the board goes after it).
  struct Tap {
    std::string pin;
    Net* net = nullptr;
    bool active = false;
    bool level0 = true;
    std::vector<Time> edges;
    u64 extra = 0;  // edges past the buffer's limit: counted, not kept
    Time last = 0;  // the latest edge
  };
  std::vector<std::shared_ptr<Tap>> taps_;
  Time flushed_ = 0;  // board time of the last flush_edges()
  double edge_rate_ = kEdgesPerSecond;
  DeviceUse use_;
  enum class Speed { x1, x10, max };
  Speed speed_ = Speed::x1;
  bool paused_ = false;
  bool rebase_ = true;  // restart the pacing from now
  double ratio_ = 0;
  bool finished_ = false;
};

}  // namespace vb
