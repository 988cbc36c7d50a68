#include "sim/cli/liveview.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "sim/cli/pacer.h"
#include "sim/devices/hd44780.h"
#include "sim/devices/key.h"
#include "sim/devices/ledrow.h"
#include "sim/devices/segdisplay.h"
#include "sim/devices/ht1621.h"
#include "sim/devices/pot.h"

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

constexpr int kConsoleLines = 8;

// The character LCD: two rows of 16 cells in a frame, glyphs from the
// controller's character ROM, the cursor cell underlined (colour mode) or
// marked below the row.
std::string render_lcd(const Hd44780& lcd, bool colour) {
  const std::string eol = colour ? "\x1b[K" : "";
  std::string out = "  LCD   +----------------+" + eol + "\n";
  for (int row = 0; row < 2; ++row) {
    const std::vector<int>& codes = lcd.shown_codes(row);
    out += "        |";
    std::string marks;
    for (int col = 0; col < Hd44780::kColumns; ++col) {
      const bool cursor = lcd.cursor_row() == row && lcd.cursor_col() == col;
      std::string g = col < static_cast<int>(codes.size()) ? lcd_rom_glyph(static_cast<u8>(codes[col])) : " ";
      if (colour) g = (cursor ? "\x1b[4;1;36m" : "\x1b[1;36m") + g + "\x1b[0m";
      out += g;
      marks += cursor ? '^' : ' ';
    }
    out += "|" + eol + "\n";
    if (!colour && lcd.cursor_row() == row) out += "         " + marks + eol + "\n";
  }
  return out + "        +----------------+" + eol + "\n";
}

}  // namespace

LiveView::LiveView(Board& board) : board_(board) {
  board_.events().listen([this](const Event& e) { on_event(e); });
}

void LiveView::on_event(const Event& e) {
  if (e.type() != "uart-tx") return;
  std::string b = e.get("byte");
  if (b.empty()) return;
  char c = static_cast<char>(std::stoi(b));
  if (c == '\r') return;
  console_ += c;
  // Keep the last lines only.
  size_t lines = 0;
  for (size_t i = console_.size(); i-- > 0;)
    if (console_[i] == '\n' && ++lines > kConsoleLines) {
      console_.erase(0, i + 1);
      break;
    }
}

std::string LiveView::render(bool colour) {
  std::vector<u8> codes(6, 0xFF);
  if (auto* d = board_.find<SevenSegDisplay>()) codes = d->codes();
  auto on = [](u8 code, int bit) { return !((code >> bit) & 1); };
  auto hbar = [&](bool lit) {
    if (colour) return std::string(lit ? "\x1b[1;31m" : "\x1b[2;90m") + " ━━━━ " + "\x1b[0m";
    return std::string(lit ? " ---- " : "      ");
  };
  auto vbar = [&](bool lit) {
    if (colour) return std::string(lit ? "\x1b[1;31m" : "\x1b[2;90m") + "┃" + "\x1b[0m";
    return std::string(lit ? "|" : " ");
  };
  auto dot = [&](bool lit) {
    if (colour) return std::string(lit ? "\x1b[1;31m" : "\x1b[2;90m") + "●" + "\x1b[0m";
    return std::string(lit ? "o" : " ");
  };
  // Terminal controls only in colour mode: erase to end of line / screen.
  const std::string eol = colour ? "\x1b[K" : "", eos = colour ? "\x1b[J" : "";
  std::string out = "  Brindlemark V1" + eol + "\n\n";
  // Seven rows: a, f/b, f/b, g, e/c, e/c, d + dp.
  for (int row = 0; row < 7; ++row) {
    out += "  ";
    for (u8 c : codes) {
      switch (row) {
        case 0: out += hbar(on(c, 0)) + " "; break;
        case 3: out += hbar(on(c, 6)) + " "; break;
        case 6: out += hbar(on(c, 3)) + dot(on(c, 7)); break;
        case 1: case 2: out += vbar(on(c, 5)) + "    " + vbar(on(c, 1)) + " "; break;
        default: out += vbar(on(c, 4)) + "    " + vbar(on(c, 2)) + " "; break;
      }
      out += " ";
    }
    out += eol + "\n";
  }
  out += "\n  text \"" + seg_text(codes) + "\"" + eol + "\n\n  LEDs  ";
  unsigned leds = 0;
  if (auto* l = board_.find<LedRow>()) leds = l->value();
  for (int i = 0; i < 8; ++i) {
    bool lit = (leds >> i) & 1;
    if (colour)
      out += std::string(lit ? "\x1b[1;32m●\x1b[0m " : "\x1b[2;90m○\x1b[0m ");
    else
      out += lit ? "* " : ". ";
  }
  out += "  (RE0 .. RE7)\n";
  if (auto* lcd = board_.find<Hd44780>()) out += "\n" + render_lcd(*lcd, colour);
  if (auto* g = board_.find<Ht1621>()) out += "\n  glass \"" + g->text() + "\"   (HT1621 segment LCD)" + eol + "\n";
  if (auto* p = board_.find<Potentiometer>()) {
    char v[80];
    std::snprintf(v, sizeof v, "  pot   %.2f V on AN14   (+/-: 0.1 V up/down)", p->volts());
    out += v + eol + "\n";
  }
  out += "\n  keys  ";
  const char* pins[4] = {"RB2", "RB3", "RB6", "RB7"};
  for (int i = 0; i < 4; ++i) {
    Key* k = board_.key(pins[i]);
    out += "[" + std::to_string(i + 1) + "] " + pins[i] + (k && k->pressed() ? " DOWN  " : " up    ");
  }
  char t[96];
  std::snprintf(t, sizeof t, "\n\n  t = %.3f s   (%.2f x real time)   1-4: toggle a key, q or Ctrl-C: quit",
                static_cast<double>(board_.sched().now()) / 1e12, ratio_);
  out += t + eol + "\n";
  if (board_.serial()) {
    out += "\n  serial (UART1, 9600 8N1):" + eos + "\n";
    size_t start = 0;
    while (start < console_.size()) {
      size_t nl = console_.find('\n', start);
      if (nl == std::string::npos) nl = console_.size();
      out += "  | " + console_.substr(start, nl - start) + eol + "\n";
      start = nl + 1;
    }
  } else {
    out += eos;
  }
  return out;
}

void LiveView::run() {
  RawTerminal term;
  Pacer pacer(board_);
  HostSerial* serial = board_.serial();
  auto last_draw = std::chrono::steady_clock::time_point{};
  bool quit = false;
  while (!quit && !Pacer::interrupted()) {
    pacer.step(ms(10));
    if (serial) serial->poll_host();
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      char c;
      if (read(STDIN_FILENO, &c, 1) != 1) break;
      if (c == 'q' || c == 3) quit = true;
      if (c >= '1' && c <= '4') {
        const char* pins[4] = {"RB2", "RB3", "RB6", "RB7"};
        if (Key* k = board_.key(pins[c - '1'])) k->set_pressed(!k->pressed());
      }
      if (c == '+' || c == '=' || c == '-')
        if (auto* pot = board_.find<Potentiometer>()) {
          double v = pot->volts() + (c == '-' ? -0.1 : 0.1);
          char text[32];
          std::snprintf(text, sizeof text, "%.2f", v < 0 ? 0.0 : (v > Potentiometer::kSupply ? Potentiometer::kSupply : v));
          pot->set_param("volts", text);
        }
    }
    auto now = std::chrono::steady_clock::now();
    if (now - last_draw >= std::chrono::milliseconds(50)) {
      last_draw = now;
      ratio_ = pacer.ratio();
      std::string frame = "\x1b[H" + render(true);
      std::fwrite(frame.data(), 1, frame.size(), stdout);
      std::fflush(stdout);
    }
  }
}

}  // namespace vb
