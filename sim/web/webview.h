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
  // Holds the board until a page resumes it.
  void pause() { paused_ = true; }
  // Tells every page the board has stopped; the server stays up until the
  // destructor.
  void finish();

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
  enum class Speed { x1, x10, max };
  Speed speed_ = Speed::x1;
  bool paused_ = false;
  bool rebase_ = true;  // restart the pacing from now
  double ratio_ = 0;
  bool finished_ = false;
};

}  // namespace vb
