#include "sim/web/webview.h"

#include <arpa/inet.h>
#include <civetweb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "sim/cli/stopsignal.h"
#include "sim/usb/host.h"
#include "sim/web/assets.h"

namespace vb {

namespace {

constexpr size_t kOutboxLimit = 4000;   // messages queued for one page
constexpr size_t kOutboxBytes = 8 << 20;  // and their bytes (edge messages are large)
constexpr size_t kTapLimit = 1 << 18;     // edges one pin keeps between flushes
constexpr size_t kHistoryLimit = 2000;  // console events replayed to a new page
constexpr size_t kInputLimit = 1000;    // page messages waiting for a slice boundary
constexpr size_t kInputBytes = 4096;    // longest page message taken

int dispatch_request(mg_connection* c, void* self) { return static_cast<WebView*>(self)->on_request(c); }
int dispatch_connect(const mg_connection* c, void* self) { return static_cast<WebView*>(self)->on_ws_connect(c); }
void dispatch_ready(mg_connection* c, void* self) { static_cast<WebView*>(self)->on_ws_ready(c); }
int dispatch_data(mg_connection* c, int bits, char* d, size_t n, void* self) {
  return static_cast<WebView*>(self)->on_ws_data(c, bits, d, n);
}
void dispatch_close(const mg_connection* c, void* self) { static_cast<WebView*>(self)->on_ws_close(c); }
// civetweb logs to stderr unless told otherwise; keep its messages short.
int log_message(const mg_connection*, const char* message) {
  std::fprintf(stderr, "vboard: web: %s\n", message);
  return 1;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// "host:port" of a Host header or the part of an Origin after "http://".
// Splits off the port; brackets of an IPv6 literal stay.
std::string host_of(const std::string& authority) {
  if (!authority.empty() && authority[0] == '[') {
    size_t end = authority.find(']');
    return end == std::string::npos ? authority : authority.substr(0, end + 1);
  }
  return authority.substr(0, authority.find(':'));
}

// The kinds of event whose last value is the board's current state: a page
// opened late gets them first.
std::string state_key(const Event& e) {
  const std::string& t = e.type();
  if (t == "display" || t == "leds" || t == "usb") return t;
  if (t == "lcd" || t == "lcd-text" || t == "pot") return t + "/" + e.get("device");
  if (t == "key") return t + "/" + e.get("pin");
  return {};
}

}  // namespace

bool is_loopback_host(const std::string& host) {
  std::string h = lower(host);
  if (h == "localhost" || h == "::1" || h == "[::1]") return true;
  in_addr a{};
  if (inet_pton(AF_INET, h.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  return false;
}

WebAddress parse_web_address(const std::string& text, bool allow_remote) {
  WebAddress out;
  std::string port = text;
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    out.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']')
      out.host = out.host.substr(1, out.host.size() - 2);
    if (out.host.empty()) throw UsageError("--web: empty host in '" + text + "'");
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535)
    throw UsageError("--web: [HOST:]PORT with a port from 0 to 65535, not '" + text + "'");
  out.port = std::stoi(port);
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, out.host.c_str(), &a4) != 1 && inet_pton(AF_INET6, out.host.c_str(), &a6) != 1 &&
      lower(out.host) != "localhost")
    throw UsageError("--web: the host is a numeric address or localhost, not '" + out.host + "'");
  if (lower(out.host) == "localhost") out.host = "127.0.0.1";
  if (!allow_remote && !is_loopback_host(out.host))
    throw UsageError("--web: " + out.host +
                     " is reachable from other machines, whose users could press the keys; "
                     "add --web-allow-remote to mean it");
  return out;
}

struct WebView::Client {
  mg_connection* conn;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> outbox;
  size_t bytes = 0;   // in outbox
  u64 dropped = 0;    // total for this page
  u64 reported = 0;   // of which the page has been told
  bool closing = false;
  std::thread writer;
  // The timing panel's pins (indices into taps_) and edge budget: board
  // thread only.
  std::vector<size_t> pins;
  bool fresh = false;  // subscribed since the last flush: send the levels
  double tokens = -1;  // not yet filled
  std::chrono::steady_clock::time_point refill{};
  u64 thinned = 0;

  explicit Client(mg_connection* c) : conn(c) {}
  void push(const std::string& msg, std::atomic<u64>& total) {
    {
      std::lock_guard lock(mu);
      if (closing) return;
      if (outbox.size() >= kOutboxLimit || bytes + msg.size() > kOutboxBytes) {
        ++dropped;
        ++total;
        return;
      }
      outbox.push_back(msg);
      bytes += msg.size();
    }
    cv.notify_one();
  }
  // Writes queued messages as WebSocket text frames of JSON lines until
  // closed; returns when the page is gone or closing is set and the queue
  // is empty.
  void write_loop() {
    for (;;) {
      std::string frame;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return closing || !outbox.empty() || dropped != reported; });
        if (outbox.empty() && dropped == reported) return;  // closing
        if (dropped != reported) {
          frame = "{\"type\":\"web-dropped\",\"count\":" + std::to_string(dropped) + "}\n";
          reported = dropped;
        }
        while (!outbox.empty() && frame.size() < 256 * 1024) {
          frame += outbox.front();
          frame += '\n';
          bytes -= outbox.front().size();
          outbox.pop_front();
        }
      }
      mg_lock_connection(conn);
      int n = mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, frame.data(), frame.size());
      mg_unlock_connection(conn);
      if (n <= 0) {
        std::lock_guard lock(mu);
        closing = true;
        outbox.clear();
        bytes = 0;
        return;
      }
    }
  }
  void stop() {
    {
      std::lock_guard lock(mu);
      closing = true;
    }
    cv.notify_one();
    if (writer.joinable()) writer.join();
  }
};

WebView::WebView(Board& board, const WebAddress& address) : board_(board), address_(address), use_(board) {
  static const bool init = [] {
    mg_init_library(0);
    return true;
  }();
  (void)init;
  const bool v6 = address.host.find(':') != std::string::npos;
  if (v6 && !mg_check_feature(8)) throw UsageError("--web: this civetweb has no IPv6");
  std::string listen = (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
  const char* options[] = {"listening_ports", listen.c_str(),
                           "num_threads", "64",  // one per open page, plus requests
                           "request_timeout_ms", "5000",  // also bounds a write to a page that reads nothing
                           "enable_keep_alive", "no",
                           "enable_websocket_ping_pong", "yes",
                           nullptr};
  mg_callbacks cb{};
  cb.log_message = log_message;
  ctx_ = mg_start(&cb, this, options);
  if (!ctx_) throw UsageError("--web: cannot listen on " + listen);
  mg_server_port ports[1]{};
  if (mg_get_server_ports(ctx_, 1, ports) < 1) {
    mg_stop(ctx_);
    throw UsageError("--web: no listening port on " + listen);
  }
  port_ = ports[0].port;
  mg_set_request_handler(ctx_, "/", dispatch_request, this);
  mg_set_websocket_handler(ctx_, "/ws", dispatch_connect, dispatch_ready, dispatch_data, dispatch_close, this);
  board_.events().listen([this](const Event& e) { on_event(e); });
}

WebView::~WebView() {
  for (auto& t : taps_) t->active = false;
  finish();
  // Each page's writer sends what is queued (the exit notice last) and
  // ends; then the server closes the connections.
  std::map<const mg_connection*, std::shared_ptr<Client>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(clients_);
  }
  for (auto& [c, client] : all) client->stop();
  mg_stop(ctx_);
}

std::string WebView::url() const {
  std::string h = address_.host.find(':') != std::string::npos ? "[" + address_.host + "]" : address_.host;
  return "http://" + h + ":" + std::to_string(port_) + "/";
}

// The Origin of a page of ours is http://HOST:PORT with the Host it asked
// for; on loopback that Host must be a loopback name too, so that a page
// from elsewhere cannot reach the board through a name that resolves here.
bool WebView::origin_ok(const mg_connection* conn) const {
  const char* host = mg_get_header(conn, "Host");
  if (!host) return false;
  std::string h = lower(host);
  if (is_loopback_host(address_.host) && !is_loopback_host(host_of(h))) return false;
  const char* origin = mg_get_header(conn, "Origin");
  if (!origin) return true;  // not a browser: nothing to forge
  return lower(origin) == "http://" + h;
}

int WebView::on_request(mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  const std::string method = ri->request_method ? ri->request_method : "";
  const std::string uri = ri->local_uri ? ri->local_uri : "";
  if (!origin_ok(conn)) {
    mg_send_http_error(conn, 403, "%s", "foreign Origin or Host\n");
    return 403;
  }
  if (uri != "/" && uri != "/index.html") {
    mg_send_http_error(conn, 404, "%s", "not found\n");
    return 404;
  }
  if (method != "GET" && method != "HEAD") {
    mg_printf(conn,
              "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Type: text/plain\r\n"
              "Content-Length: 19\r\nConnection: close\r\n\r\nmethod not allowed\n");
    return 405;
  }
  mg_printf(conn,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %zu\r\n"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
            "Content-Security-Policy: default-src 'self'; script-src 'unsafe-inline'; "
            "style-src 'unsafe-inline'; connect-src 'self'; img-src 'self' data:\r\n"
            "Connection: close\r\n\r\n",
            kWebPageSize);
  if (method == "GET") mg_write(conn, kWebPage, kWebPageSize);
  return 200;
}

int WebView::on_ws_connect(const mg_connection* conn) { return origin_ok(conn) ? 0 : 1; }

std::string WebView::hello() const {
  std::string devices;
  for (const Board::Record& r : board_.records()) {
    std::string pins, roles;
    for (const Board::PinRole& p : r.pins) {
      pins += std::string(pins.empty() ? "" : ",") + "\"" + json_escape(p.pin) + "\"";
      roles += std::string(roles.empty() ? "" : ",") + "\"" + json_escape(p.role) + "\"";
    }
    devices += std::string(devices.empty() ? "" : ",") + "{\"name\":\"" + json_escape(r.name) +
               "\",\"summary\":\"" + json_escape(r.summary) + "\",\"pins\":[" + pins + "],\"roles\":[" +
               roles + "]}";
  }
  // The peripheral functions of the pins (RF8: U1TX), for the pin picker.
  std::string aliases;
  for (const auto& [function, pin] : Board::aliases())
    aliases += std::string(aliases.empty() ? "" : ",") + "[\"" + json_escape(pin) + "\",\"" + json_escape(function) + "\"]";
  return "{\"type\":\"hello\",\"devices\":[" + devices + "],\"aliases\":[" + aliases +
         "],\"max_pins\":" + std::to_string(kMaxPins) + "}";
}

void WebView::on_ws_ready(mg_connection* conn) {
  auto client = std::make_shared<Client>(conn);
  std::lock_guard lock(mu_);
  client->push(hello(), dropped_total_);
  for (auto& [k, json] : state_) client->push(json, dropped_total_);
  for (auto& json : history_) client->push(json, dropped_total_);
  if (finished_) client->push("{\"type\":\"exit\"}", dropped_total_);
  client->writer = std::thread([c = client.get()] { c->write_loop(); });
  clients_[conn] = client;
}

int WebView::on_ws_data(mg_connection* conn, int bits, char* data, size_t len) {
  const int opcode = bits & 0x0F;
  if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
  if (opcode != MG_WEBSOCKET_OPCODE_TEXT) return 1;  // pings are answered by civetweb
  std::lock_guard lock(mu_);
  auto it = clients_.find(conn);
  if (it == clients_.end()) return 0;
  if (len > kInputBytes || inputs_.size() >= kInputLimit) {
    it->second->push("{\"type\":\"web-error\",\"message\":\"message too long or too many waiting\"}",
                     dropped_total_);
    return 1;
  }
  inputs_.push_back({it->second, std::string(data, len)});
  return 1;
}

void WebView::on_ws_close(const mg_connection* conn) {
  std::shared_ptr<Client> client;
  {
    std::lock_guard lock(mu_);
    auto it = clients_.find(conn);
    if (it == clients_.end()) return;
    client = it->second;
    clients_.erase(it);
  }
  client->stop();  // joins its writer before civetweb reuses the connection
}

void WebView::broadcast(const std::string& json) {
  for (auto& [c, client] : clients_) client->push(json, dropped_total_);
}

void WebView::on_event(const Event& e) {
  use_.on_event(e);
  std::string json = e.json();
  std::lock_guard lock(mu_);
  std::string key = state_key(e);
  if (!key.empty()) state_[key] = json;
  if (e.type() == "uart-tx" || e.type() == "usb-cdc-rx") {
    history_.push_back(json);
    if (history_.size() > kHistoryLimit) history_.pop_front();
  }
  broadcast(json);
}

void WebView::send_status() {
  char buf[256];
  const char* speed = speed_ == Speed::x1 ? "x1" : speed_ == Speed::x10 ? "x10" : "max";
  std::lock_guard lock(mu_);
  std::snprintf(buf, sizeof buf,
                "{\"type\":\"status\",\"t_ns\":%lld,\"ratio\":%.3f,\"paused\":%s,\"speed\":\"%s\","
                "\"pages\":%zu,\"dropped\":%llu}",
                static_cast<long long>(board_.sched().now() / 1000), ratio_, paused_ ? "true" : "false",
                speed, clients_.size(), static_cast<unsigned long long>(dropped_total_.load()));
  broadcast(buf);
}

// One message of a page: a command word and its argument.
//   key NAME down|up     a key by device name or pin (key1, RB2)
//   uart TEXT            the terminal sends TEXT's bytes
//   usb TEXT             the USB host writes them on the CDC data path
//   set D.P=V            a device parameter, as --set
//   pins [P,P,...]       the pins whose edges this page gets (none: stop)
//   pause | resume | speed x1|x10|max | reset
void WebView::apply(const std::string& line, Client& from) {
  size_t sp = line.find(' ');
  std::string word = line.substr(0, sp);
  std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
  try {
    if (word == "key") {
      size_t s2 = arg.find(' ');
      std::string name = arg.substr(0, s2), how = s2 == std::string::npos ? "" : arg.substr(s2 + 1);
      if (how != "down" && how != "up") throw UsageError("key: down or up, not '" + how + "'");
      const Board::Record* r = board_.record(name);
      if (!r) {
        Device* d = board_.device_on_pin(name, "key");
        if (!d) throw UsageError("no key " + name);
        name = d->name();
      }
      board_.set(name, "pressed", how == "down" ? "1" : "0");
    } else if (word == "uart") {
      HostSerial* s = board_.serial();
      if (!s) throw UsageError("no serial terminal is wired on this board");
      s->send(arg);
    } else if (word == "usb") {
      usb::Host* host = board_.find<usb::Host>();
      if (!host) throw UsageError("no USB host is wired on this board");
      host->cdc_write(std::vector<u8>(arg.begin(), arg.end()));
    } else if (word == "pins") {
      subscribe(arg, from);
    } else if (word == "set") {
      board_.set(arg);
    } else if (word == "pause" && arg.empty()) {
      paused_ = true;
    } else if (word == "resume" && arg.empty()) {
      paused_ = false;
      rebase_ = true;
    } else if (word == "speed") {
      if (arg == "x1") speed_ = Speed::x1;
      else if (arg == "x10") speed_ = Speed::x10;
      else if (arg == "max") speed_ = Speed::max;
      else throw UsageError("speed: x1, x10 or max, not '" + arg + "'");
      rebase_ = true;
    } else if (word == "reset" && arg.empty()) {
      board_.chip().reset("external");
    } else {
      throw UsageError("unknown command '" + line.substr(0, 40) + "'");
    }
  } catch (const std::exception& ex) {
    from.push("{\"type\":\"web-error\",\"message\":\"" + json_escape(ex.what()) + "\"}", dropped_total_);
  }
}

size_t WebView::tap_for(const std::string& pin) {
  for (size_t i = 0; i < taps_.size(); ++i)
    if (taps_[i]->pin == pin) return i;
  auto tap = std::make_shared<Tap>();
  tap->pin = pin;
  tap->net = &board_.net(pin);
  tap->net->watch([t = tap, &sched = board_.sched()](bool) {
    if (!t->active) return;
    const Time now = sched.now();
    if (t->edges.size() < kTapLimit) t->edges.push_back(now);
    else ++t->extra;
    t->last = now;
  });
  taps_.push_back(std::move(tap));
  return taps_.size() - 1;
}

void WebView::subscribe(const std::string& list, Client& from) {
  std::vector<std::string> names;
  for (size_t start = 0; start < list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string name = list.substr(start, comma - start);
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) names.push_back(name);
    start = comma + 1;
  }
  if (names.size() > kMaxPins)
    throw UsageError("pins: at most " + std::to_string(kMaxPins) + " pins for one page, not " +
                     std::to_string(names.size()));
  std::vector<size_t> pins;
  std::string reply;
  for (const std::string& name : names) {
    if (name.size() > 16 || !board_.has_net(name)) throw UsageError("pins: no pin " + name.substr(0, 16) + " on the board");
    const std::string pin = board_.net(name).name();
    const size_t i = tap_for(pin);
    if (std::find(pins.begin(), pins.end(), i) != pins.end()) continue;
    pins.push_back(i);
    reply += std::string(reply.empty() ? "" : ",") + "{\"name\":\"" + json_escape(name) + "\",\"pin\":\"" + pin + "\"}";
  }
  for (size_t i : pins) {
    Tap& t = *taps_[i];
    if (t.active) continue;
    t.active = true;
    t.level0 = t.net->level();
    t.edges.clear();
    t.extra = 0;
  }
  from.pins = std::move(pins);
  from.fresh = true;
  from.refill = std::chrono::steady_clock::now();
  from.push("{\"type\":\"pins\",\"pins\":[" + reply + "]}", dropped_total_);
}

void WebView::flush_edges() {
  const Time now = board_.sched().now();
  const bool grew = use_.poll();
  const auto wall = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  if (grew) {
    std::string json = use_.json();
    state_["devices-used"] = json;
    broadcast(json);
  }
  std::vector<bool> wanted(taps_.size(), false);
  const long long from_ns = flushed_ / 1000, to_ns = now / 1000;
  for (auto& [c, client] : clients_) {
    Client& cl = *client;
    if (cl.pins.empty()) continue;
    const double dt = std::chrono::duration<double>(wall - cl.refill).count();
    const double burst = edge_rate_ / 4;
    cl.tokens = cl.tokens < 0 ? burst : std::min(burst, cl.tokens + dt * edge_rate_);
    cl.refill = wall;
    bool any = cl.fresh;
    std::string pins;
    for (size_t i : cl.pins) {
      wanted[i] = true;
      const Tap& t = *taps_[i];
      const size_t n = t.edges.size() + t.extra;
      std::string entry = "\"" + t.pin + "\":{\"level\":" + (t.level0 ? "1" : "0");
      if (n == 0) {
        entry += "}";
      } else if (t.extra == 0 && static_cast<double>(n) <= cl.tokens) {
        any = true;
        cl.tokens -= static_cast<double>(n);
        entry += ",\"t\":[";
        long long prev = from_ns;
        for (size_t k = 0; k < t.edges.size(); ++k) {
          const long long at = t.edges[k] / 1000;
          entry += (k ? "," : "") + std::to_string(at - prev);
          prev = at;
        }
        entry += "]}";
      } else {
        any = true;
        cl.thinned += n;
        const bool end_level = (n % 2 == 0) == t.level0;
        entry += ",\"dense\":[" + std::to_string(t.edges.front() / 1000 - from_ns) + "," +
                 std::to_string(t.last / 1000 - from_ns) + "," + std::to_string(n) + "],\"end\":" +
                 (end_level ? "1" : "0") + "}";
      }
      pins += (pins.empty() ? "" : ",") + entry;
    }
    cl.fresh = false;
    if (!any) continue;
    cl.push("{\"type\":\"edges\",\"from_ns\":" + std::to_string(from_ns) + ",\"to_ns\":" + std::to_string(to_ns) +
                ",\"thinned\":" + std::to_string(cl.thinned) + ",\"pins\":{" + pins + "}}",
            dropped_total_);
  }
  for (size_t i = 0; i < taps_.size(); ++i) {
    Tap& t = *taps_[i];
    t.active = wanted[i];
    t.level0 = t.net->level();
    t.edges.clear();
    t.extra = 0;
  }
  flushed_ = now;
}

void WebView::apply_inputs() {
  std::vector<Input> inputs;
  {
    std::lock_guard lock(mu_);
    inputs.swap(inputs_);
  }
  for (Input& in : inputs) apply(in.line, *in.from);
  if (!inputs.empty()) send_status();
}

void WebView::finish() {
  std::lock_guard lock(mu_);
  if (finished_) return;
  finished_ = true;
  broadcast("{\"type\":\"exit\",\"t_ns\":" + std::to_string(board_.sched().now() / 1000) + "}");
}

int WebView::run(HostSerial* serial, std::optional<Time> until) {
  using Clock = std::chrono::steady_clock;
  const Time slice = ms(10);
  Clock::time_point wall0{}, last_status{};
  Time sim0 = 0;
  // The speed shown is board time over wall time across the last second,
  // from samples a tenth of a second apart; a first figure after 200 ms.
  struct Sample {
    Clock::time_point wall;
    Time sim;
  };
  std::deque<Sample> samples;
  while (!StopSignals::caught() && (!until || board_.sched().now() < *until)) {
    apply_inputs();
    const Clock::time_point now = Clock::now();
    if (rebase_) {
      wall0 = now;
      sim0 = board_.sched().now();
      rebase_ = false;
    }
    if (now - last_status >= std::chrono::milliseconds(100)) {
      if (paused_) {
        samples.clear();
        ratio_ = 0;
      } else {
        samples.push_back({now, board_.sched().now()});
        while (samples.size() > 2 && now - samples[1].wall >= std::chrono::seconds(1)) samples.pop_front();
        const Sample& first = samples.front();
        const double w = std::chrono::duration<double>(now - first.wall).count();
        if (w >= 0.2) ratio_ = static_cast<double>(board_.sched().now() - first.sim) / 1e12 / w;
      }
      send_status();
      last_status = now;
    }
    if (paused_) {
      flush_edges();  // levels for pages that chose pins meanwhile
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      rebase_ = true;
      continue;
    }
    Time target = board_.sched().now() + slice;
    if (speed_ != Speed::max) {
      const i64 factor = speed_ == Speed::x10 ? 10 : 1;
      auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(now - wall0).count();
      target = sim0 + static_cast<Time>(wall) * 1000 * factor + slice;
      // A host that falls behind does not try to catch up in one go.
      if (target > board_.sched().now() + 10 * slice) {
        target = board_.sched().now() + slice;
        rebase_ = true;
      }
    }
    if (until && target > *until) target = *until;
    if (target > board_.sched().now()) board_.run_until(target);
    flush_edges();
    if (serial) serial->poll_host();
    if (speed_ != Speed::max && !rebase_) {
      const i64 factor = speed_ == Speed::x10 ? 10 : 1;
      auto due = wall0 + std::chrono::nanoseconds((board_.sched().now() - sim0) / 1000 / factor);
      if (due > Clock::now()) std::this_thread::sleep_until(std::min(due, Clock::now() + std::chrono::milliseconds(20)));
    }
  }
  flush_edges();
  send_status();
  finish();
  return StopSignals::caught() ? StopSignals::exit_status() : 0;
}

}  // namespace vb
