// The board's six-digit LED seven-segment display, seen as a person sees it.
//
// Electrically: eight segment lines (a..g, dp) shared by all digits and six
// digit selects, both active low. A segment of a digit emits light while its
// segment line and its digit select are both driven low. Only one digit is
// meant to be selected at a time; the scan makes the eye merge the six.
//
// Persistence of vision: the model integrates, lazily from the level-change
// times of the 14 lines, how long each of the 48 (digit, segment) pairs was
// lit. Every `step` it looks back over the last `window` of time; a pair
// counts as lit when its on-time in that window is at least `threshold` of
// the brightest pair's and at least `floor` of the window. From the lit pairs
// come the six segment codes a person reads (active low, bit 0 = a .. bit 7 =
// dp, like the firmware's codes) and the text. A new picture must hold for
// `settle` before it counts as seen (the eye does not register a state
// shorter than that, such as the blend of two values while the window slides
// over a change), and after the display comes on from dark nothing is
// reported until one whole window has passed (the digits coming up one by
// one as the scan starts are not seen). Each change of the seen picture is
// one event:
//   {"type":"display","text":"tP-25.5","codes":[135,140,191,164,18,146]}
// The evaluation stops while the display is dark and nothing is lit, and
// starts again at the next line change. docs/devices.md gives the numbers.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "sim/core/device.h"

namespace vb {

// The character a person reads for a segment code (the decimal point, bit 7,
// ignored): 0-9 A b C d E F, '-' for the middle bar alone, 't', 'P', ' ' for
// blank, '?' for anything else.
char seg_glyph(u8 code);
// Text of a row of codes: the glyph of each, followed by '.' when its point is lit.
std::string seg_text(const std::vector<u8>& codes);

class SevenSegDisplay : public Device {
 public:
  static constexpr int kDigits = 6;
  static constexpr int kSegments = 8;
  struct Pins {
    std::array<std::string, kSegments> segments;  // a, b, c, d, e, f, g, dp
    std::array<std::string, kDigits> selects;     // leftmost first
  };

  SevenSegDisplay(std::string name, Pins pins);

  std::vector<DeviceParam> params() const override;
  void set_param(const std::string& param, const std::string& value) override;
  void attach(DeviceContext& ctx) override;

  // What a person sees now (as of the last evaluation).
  const std::vector<u8>& codes() const { return seen_; }
  std::string text() const { return seg_text(seen_); }

 private:
  void line_changed(bool is_select, int index, bool level);
  void accumulate();
  void evaluate();
  void schedule_next();
  void wake();

  Pins pins_;
  Time window_ = ms(26);
  Time step_ = ms(1);
  Time settle_ = ms(6);
  double threshold_ = 0.25;
  double floor_ = 0.02;
  bool attached_ = false;

  Scheduler* sched_ = nullptr;
  EventBus* events_ = nullptr;
  u8 seg_low_ = 0;  // bit s: segment line s driven low
  u8 sel_low_ = 0;  // bit d: digit select d driven low
  Time last_ = 0;
  // acc_[d * 8 + s]: total time the pair has been lit since attach.
  std::array<Time, kDigits * kSegments> acc_{};
  // Snapshots of acc_ at the last window/step evaluation times, oldest first
  // in ring order; history_[head_] is the oldest.
  std::vector<std::array<Time, kDigits * kSegments>> history_;
  size_t head_ = 0;
  bool running_ = false;
  std::vector<u8> seen_;
  std::vector<u8> candidate_;
  Time candidate_since_ = 0;
  Time woke_ = 0;  // when the display last came on from dark
};

}  // namespace vb
