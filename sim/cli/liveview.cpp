#include "sim/cli/liveview.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sim/cli/pacer.h"
#include "sim/devices/hd44780.h"
#include "sim/devices/pot.h"
#include "sim/devices/segdisplay.h"

namespace vb {

namespace {

// Restores the terminal however the view ends.
class RawTerminal {
 public:
  RawTerminal() {
    ok_ = tcgetattr(STDIN_FILENO, &old_) == 0;
    if (!ok_) return;
    termios raw = old_;
    raw.c_lflag &= ~(ICANON | ECHO);  // ISIG stays: Ctrl-C raises SIGINT
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    std::fputs("\x1b[?25l\x1b[2J", stdout);
  }
  ~RawTerminal() {
    if (!ok_) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &old_);
    std::fputs("\x1b[?25h\n", stdout);
    std::fflush(stdout);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  termios old_{};
  bool ok_ = false;
};

constexpr int kKeepLines = 64;  // console lines kept for a tall terminal
constexpr char kTab = '\t', kCtrlC = 3;

// Display width of text with ANSI sequences (UTF-8 box glyphs count as one).
int width(const std::string& s) {
  int w = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b) {
      while (i < s.size() && !(s[i] >= 'A' && s[i] <= 'Z') && !(s[i] >= 'a' && s[i] <= 'z')) ++i;
      continue;
    }
    if ((c & 0xC0) != 0x80) ++w;
  }
  return w;
}

// Plain text cut to a width.
std::string fit(const std::string& s, int cols) {
  if (static_cast<int>(s.size()) <= cols) return s;
  return s.substr(0, cols > 3 ? cols - 3 : 0) + "...";
}

std::string printable(const std::string& line) {
  std::string out;
  for (char c : line) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '.' : c;
  return out;
}

// The character LCD: two rows of 16 cells in a frame, glyphs from the
// controller's character ROM, the cursor cell underlined (colour mode) or
// marked below the row.
std::vector<std::string> render_lcd(const Hd44780& lcd, bool colour) {
  std::vector<std::string> out{" LCD  +----------------+"};
  for (int row = 0; row < 2; ++row) {
    const std::vector<int>& codes = lcd.shown_codes(row);
    std::string l = "      |", marks;
    for (int col = 0; col < Hd44780::kColumns; ++col) {
      const bool cursor = lcd.cursor_row() == row && lcd.cursor_col() == col;
      std::string g = col < static_cast<int>(codes.size()) ? lcd_rom_glyph(static_cast<u8>(codes[col])) : " ";
      if (colour) g = (cursor ? "\x1b[4;1;36m" : "\x1b[1;36m") + g + "\x1b[0m";
      l += g;
      marks += cursor ? '^' : ' ';
    }
    out.push_back(l + "|");
    if (!colour && lcd.cursor_row() == row) out.push_back("       " + marks);
  }
  out.push_back("      +----------------+");
  return out;
}

}  // namespace

std::vector<std::string> read_key_help(const std::string& image_path, const std::vector<KeyInfo>& keys) {
  std::vector<std::string> help(keys.size());
  std::filesystem::path p(image_path);
  std::ifstream in(p.replace_extension(".keys"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    std::string name = line.substr(0, sp), text = line.substr(line.find_first_not_of(' ', sp));
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i].name == name) help[i] = text;
  }
  return help;
}

LiveView::LiveView(Board& board, Options opt) : board_(board), opt_(std::move(opt)), codes_(6, 0xFF) {
  keys_ = board_keys(board_);
  key_help_ = read_key_help(opt_.image, keys_);
  const auto& records = board_.records();
  for (size_t i = 0; i < records.size() && !pot_; ++i)
    for (const DeviceParam& p : board_.devices()[i]->params())
      if (p.name == "volts") {
        pot_ = board_.devices()[i].get();
        pot_pin_ = records[i].pins.empty() ? "" : records[i].pins.front().pin;
      }
  board_.events().listen([this](const Event& e) { on_event(e); });
}

void LiveView::on_event(const Event& e) {
  if (e.type() == "display") {
    // "[135,140,...]": the codes a person sees.
    std::vector<u8> codes;
    std::string list = e.get("codes");
    for (size_t i = 1; i < list.size();) {
      size_t end = list.find_first_of(",]", i);
      if (end == std::string::npos || end == i) break;
      codes.push_back(static_cast<u8>(std::stoi(list.substr(i, end - i))));
      i = end + 1;
    }
    codes_ = codes;
    return;
  }
  if (e.type() == "lcd-text") {  // the character LCD, shown once the image uses it
    // The event names its device's board record.
    if (!lcd_) lcd_ = dynamic_cast<const Hd44780*>(&board_.device(e.get("device")));
    return;
  }
  if (e.type() == "lcd") {  // a segment glass (HT1621)
    glass_ = e.get("text");
    return;
  }
  if (e.type() == "leds") {
    leds_ = static_cast<unsigned>(std::stoul(e.get("value")));
    return;
  }
  if (e.type() == "usb") {  // the USB host's view of the link
    usb_state_ = e.get("state");
    return;
  }
  if (e.type() == "usb-cdc-rx") {  // the last line received over the USB serial port
    std::string t = e.get("text");
    for (char c : t) {
      if (c == '\r') continue;
      if (c == '\n') {
        usb_line_ = usb_partial_;
        usb_partial_.clear();
      } else {
        usb_partial_ += c;
      }
    }
    return;
  }
  if (e.type() != "uart-tx") return;
  std::string b = e.get("byte");
  if (b.empty()) return;
  char c = static_cast<char>(std::stoi(b));
  if (c == '\r') return;
  console_ += c;
  size_t lines = 0;
  for (size_t i = console_.size(); i-- > 0;)
    if (console_[i] == '\n' && ++lines > kKeepLines) {
      console_.erase(0, i + 1);
      break;
    }
}

bool LiveView::key(char c) {
  HostSerial* serial = board_.serial();
  if (c == kCtrlC) return false;
  if (c == kTab) {
    typing_ = !typing_ && serial;
    return true;
  }
  if (typing_) {
    // As a serial terminal program sends them: Enter is CR.
    char out = c == '\n' ? '\r' : c;
    serial->send(std::string_view(&out, 1));
    return true;
  }
  if (c == 'q') return false;
  if ((c == '+' || c == '=' || c == '-') && pot_) {
    double v = 0;
    for (const DeviceParam& p : pot_->params())
      if (p.name == "volts") v = std::strtod(p.value.c_str(), nullptr);
    v = std::clamp(v + (c == '-' ? -0.1 : 0.1), 0.0, Potentiometer::kSupply);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    pot_->set_param("volts", text);
  }
  if (c >= '1' && c <= '9' && static_cast<size_t>(c - '1') < keys_.size()) {
    const KeyInfo& k = keys_[c - '1'];
    k.device->set_param("pressed", key_pressed(k) ? "0" : "1");
  }
  return true;
}

std::string LiveView::render(bool colour, int rows, int cols) {
  auto on = [](u8 code, int bit) { return !((code >> bit) & 1); };
  auto lit = [&](bool l, const std::string& on_text, const std::string& off_text, const char* on_colour) {
    if (!colour) return l ? on_text : std::string(width(on_text), ' ');
    return std::string(l ? on_colour : "\x1b[2;90m") + (l ? on_text : off_text) + "\x1b[0m";
  };
  std::vector<std::string> lines;

  char head[160];
  std::snprintf(head, sizeof head, "Brindlemark V1  %s   t = %.3f s (%.2fx real time)",
                std::filesystem::path(opt_.image).stem().c_str(), static_cast<double>(board_.sched().now()) / 1e12,
                ratio_);
  lines.push_back(fit(head, cols));

  // The digits: seven rows of 8 columns each when there is room, else three.
  const Hd44780* lcd = lcd_;
  std::vector<std::string> lcd_lines;
  if (lcd) lcd_lines = render_lcd(*lcd, colour);
  const int fixed = 4 + static_cast<int>(keys_.size() + lcd_lines.size()) + (glass_.empty() ? 0 : 1) + (pot_ ? 1 : 0) +
                    (opt_.usb_pty.empty() ? 0 : 1) + (usb_state_.empty() ? 0 : 1) +
                    (board_.serial() ? 3 : 0);  // title, text/LEDs, help, gap; console title and two lines
  const bool big = cols >= 52 && fixed + 8 <= rows;
  const char* red = "\x1b[1;31m";
  if (big) {
    lines.emplace_back();
    for (int row = 0; row < 7; ++row) {
      std::string l = " ";
      for (u8 c : codes_) {
        switch (row) {
          case 0: l += lit(on(c, 0), " ━━━━ ", " ━━━━ ", red) + "  "; break;
          case 3: l += lit(on(c, 6), " ━━━━ ", " ━━━━ ", red) + "  "; break;
          case 6: l += lit(on(c, 3), " ━━━━ ", " ━━━━ ", red) + lit(on(c, 7), "●", "●", red) + " "; break;
          case 1: case 2: l += lit(on(c, 5), "┃", "┃", red) + "    " + lit(on(c, 1), "┃", "┃", red) + "  "; break;
          default: l += lit(on(c, 4), "┃", "┃", red) + "    " + lit(on(c, 2), "┃", "┃", red) + "  "; break;
        }
      }
      lines.push_back(l);
    }
  } else {
    for (int row = 0; row < 3; ++row) {
      std::string l = " ";
      for (u8 c : codes_) {
        if (row == 0) l += " " + lit(on(c, 0), "_", "_", red) + "  ";
        if (row == 1) l += lit(on(c, 5), "|", "|", red) + lit(on(c, 6), "_", "_", red) + lit(on(c, 1), "|", "|", red) + " ";
        if (row == 2)
          l += lit(on(c, 4), "|", "|", red) + lit(on(c, 3), "_", "_", red) + lit(on(c, 2), "|", "|", red) +
               lit(on(c, 7), ".", ".", red);
      }
      lines.push_back(l);
    }
  }

  std::string leds = " \"" + seg_text(codes_) + "\"   LEDs ";
  for (int i = 0; i < 8; ++i) leds += lit((leds_ >> i) & 1, "●", "○", "\x1b[1;32m") + " ";
  if (!colour) {
    leds = " \"" + seg_text(codes_) + "\"   LEDs ";
    for (int i = 0; i < 8; ++i) leds += (leds_ >> i) & 1 ? "* " : ". ";
  }
  lines.push_back(leds + " (LED 0 .. 7)");
  if (!glass_.empty()) lines.push_back(fit(" glass \"" + glass_ + "\"   (segment LCD)", cols));
  if (pot_) {
    std::string volts;
    for (const DeviceParam& p : pot_->params())
      if (p.name == "volts") volts = p.value;
    lines.push_back(fit(" pot " + volts + " V on " + pot_pin_ + "   (+/-: 0.1 V up/down)", cols));
  }
  if (!usb_state_.empty())
    lines.push_back(fit(" usb   " + usb_state_ + (usb_line_.empty() ? "" : "   last line: \"" + printable(usb_line_) + "\""), cols));
  for (const std::string& l : lcd_lines) lines.push_back(l);

  // The keys, one line each with what it does here.
  for (size_t i = 0; i < keys_.size(); ++i) {
    std::string l = " [" + std::to_string(i + 1) + "] " + keys_[i].name + " " + keys_[i].pin +
                    (key_pressed(keys_[i]) ? " DOWN " : " up   ") +
                    (key_help_[i].empty() ? "" : "  " + key_help_[i]);
    lines.push_back(fit(l, cols));
  }
  if (!opt_.usb_pty.empty()) lines.push_back(fit(" USB serial port on " + opt_.usb_pty, cols));
  HostSerial* serial = board_.serial();
  std::string help = typing_ ? " TYPING INTO UART1 (what you type goes to the board);  Tab: back to the keys"
                             : " 1-" + std::to_string(keys_.size()) + ": toggle a key" + (pot_ ? ",  +/-: pot" : "") +
                                   (serial ? ",  Tab: type into UART1" : "") + ",  q or Ctrl-C: quit";
  lines.push_back(colour ? "\x1b[7m" + fit(help, cols) + "\x1b[0m" : fit(help, cols));

  if (serial && static_cast<int>(lines.size()) + 1 < rows) {
    std::string title = " serial UART1 9600 8N1" + (opt_.pty.empty() ? std::string() : ", also on " + opt_.pty) + ":";
    lines.push_back(fit(title, cols));
    // As many of the last lines received as the terminal has rows left.
    std::vector<std::string> console;
    size_t start = 0;
    while (start < console_.size()) {
      size_t nl = console_.find('\n', start);
      if (nl == std::string::npos) nl = console_.size();
      console.push_back(console_.substr(start, nl - start));
      start = nl + 1;
    }
    int room = rows - static_cast<int>(lines.size());
    size_t first = console.size() > static_cast<size_t>(room) ? console.size() - room : 0;
    for (size_t i = first; i < console.size(); ++i) lines.push_back(fit(" | " + printable(console[i]), cols));
  }
  if (static_cast<int>(lines.size()) > rows) lines.resize(rows > 0 ? rows : 0);

  // No newline after the last line: on the terminal's last row it would scroll.
  const std::string eol = colour ? "\x1b[K" : "";
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += lines[i] + eol + (i + 1 < lines.size() ? "\n" : "");
  if (colour) out += "\x1b[J";
  return out;
}

void LiveView::run() {
  RawTerminal term;
  Pacer pacer(board_);
  HostSerial* serial = board_.serial();
  auto last_draw = std::chrono::steady_clock::time_point{};
  bool go = true;
  while (go && !Pacer::interrupted()) {
    pacer.step(ms(10));
    if (serial) serial->poll_host();
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (go && poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      char c;
      if (read(STDIN_FILENO, &c, 1) != 1) break;
      go = key(c);
    }
    auto now = std::chrono::steady_clock::now();
    if (now - last_draw >= std::chrono::milliseconds(50)) {
      last_draw = now;
      ratio_ = pacer.ratio();
      winsize ws{};
      int rows = 24, cols = 80;
      if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row;
        cols = ws.ws_col;
      }
      std::string frame = "\x1b[H" + render(true, rows, cols);
      std::fwrite(frame.data(), 1, frame.size(), stdout);
      std::fflush(stdout);
    }
  }
}

}  // namespace vb
