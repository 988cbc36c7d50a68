// Values from the command line and scenarios: what each parser accepts, and
// that nothing outside what the model can hold gets through.
#include <gtest/gtest.h>

#include "sim/cli/common.h"
#include "sim/core/device.h"
#include "sim/core/events.h"
#include "sim/devices/ds18b20.h"

using namespace vb;

TEST(Values, SeedTakesTheWhole64BitRangeAndNothingElse) {
  struct Ok {
    const char* text;
    u64 value;
  } oks[] = {
      {"0", 0}, {"1", 1}, {"18446744073709551615", ~u64{0}}, {"0x0", 0}, {"0x1f", 31},
      {"0XDEADBEEF", 0xDEADBEEF}, {"0xFFFFFFFFFFFFFFFF", ~u64{0}}, {"0x000000000000002A", 42},
  };
  for (const Ok& c : oks) EXPECT_EQ(parse_seed(c.text), c.value) << c.text;
  const char* bad[] = {"", "18446744073709551616", "0x10000000000000000", "007", "010", " 5", "5 ", "+5",
                       "-1", "0x", "1e3", "0b1", "12a", "0x-1", "٣"};
  for (const char* t : bad) EXPECT_THROW(parse_seed(t), UsageError) << "'" << t << "'";
}

TEST(Values, DurationsBeyondTheBoardClockAreRefused) {
  EXPECT_EQ(parse_duration("d", "9000000s"), Time{9'000'000} * sec(1));
  EXPECT_EQ(parse_duration("d", "9223372s"), Time{9'223'372} * sec(1));  // just below 2^63 ps
  for (const char* t : {"9223373s", "9300000s", "18000000s", "100000000000000000000ps"})
    EXPECT_THROW(parse_duration("d", t), UsageError) << t;
}

TEST(Values, Ds18b20BitErrorsInRange) {
  Ds18b20 s;
  EXPECT_NO_THROW(s.set_param("bit_errors", "1000000000000"));
  EXPECT_NO_THROW(s.set_param("bit_errors", "0.5"));
  for (const char* t : {"1e19", "1e300", "-1", "1000000000001"})
    EXPECT_THROW(s.set_param("bit_errors", t), UsageError) << t;
}

// The cap: kCap events of a type per window, a notice at the first one
// dropped, the count with the next one of that type after the window, and
// other types untouched.
TEST(Values, EventRateCapDropsAndCounts) {
  EventBus bus;
  std::vector<Event> got;
  bus.listen([&](const Event& e) { got.push_back(e); });
  const size_t extra = 1234;
  for (size_t i = 0; i < EventBus::kCap + extra; ++i) bus.emit(Event(ms(1) + i, "x"));
  bus.emit(Event(ms(2), "y"));
  bus.emit(Event(EventBus::kWindow + ms(1), "x"));
  size_t xs = 0;
  std::vector<const Event*> notices;
  for (const Event& e : got) {
    if (e.type() == "x") ++xs;
    if (e.type() == "events-capped" || e.type() == "events-dropped") notices.push_back(&e);
  }
  EXPECT_EQ(xs, EventBus::kCap + 1);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0]->type(), "events-capped");
  EXPECT_EQ(notices[0]->get("of"), "x");
  EXPECT_EQ(notices[1]->type(), "events-dropped");
  EXPECT_EQ(notices[1]->get("count"), std::to_string(extra));
  EXPECT_EQ(got.back().type(), "x");  // the count comes before the event that ended the window
  EXPECT_EQ(got[got.size() - 2].type(), "events-dropped");
  bool y = false;
  for (const Event& e : got) y |= e.type() == "y";
  EXPECT_TRUE(y);
}
