#include <gtest/gtest.h>

#include "sim/core/device.h"
#include "sim/core/events.h"

using namespace vb;

TEST(Event, SerialisesAsOneJsonLineWithEscapes) {
  Event e(1'234'567, "display");
  e.add("text", "tP-25.5").add("codes", std::vector<int>{135, 140}).add("note", "a\"b\n");
  EXPECT_EQ(e.json(), R"({"t_ns":1234,"type":"display","text":"tP-25.5","codes":[135,140],"note":"a\"b\n"})");
  EXPECT_EQ(e.get("text"), "tP-25.5");
  EXPECT_EQ(e.get("missing"), "");
}

TEST(Durations, ParseWithUnitsAndRejectOthers) {
  EXPECT_EQ(parse_duration("for", "500ms"), ms(500));
  EXPECT_EQ(parse_duration("for", "3s"), sec(3));
  EXPECT_EQ(parse_duration("for", "1.5us"), ns(1500));
  EXPECT_EQ(parse_duration("for", "20 ns"), ns(20));
  for (const char* bad : {"", "5", "ms", "3 parsecs", "-1s", "1e3s", "99999999999s"})
    EXPECT_THROW(parse_duration("for", bad), UsageError) << bad;
}

TEST(Event, JsonKeepsUtf8AndEscapesEveryOtherByte) {
  // UTF-8 text stays as it is; control bytes are escaped; a byte that is not
  // part of valid UTF-8 becomes U+FFFD instead of breaking the line.
  Event e(0, "warning");
  e.add("message", "25.5 \xc2\xb0" "C \x01 tab\t").add("raw", "a\xff" "b");
  EXPECT_EQ(e.json(), "{\"t_ns\":0,\"type\":\"warning\",\"message\":\"25.5 \xc2\xb0" "C \\u0001 tab\\t\","
                      "\"raw\":\"a\xef\xbf\xbd" "b\"}");
  EXPECT_EQ(e.get("message"), "25.5 \xc2\xb0" "C \x01 tab\t");
  EXPECT_EQ(json_escape("\xc3\xa9t\xc3\xa9 \"q\""), "\xc3\xa9t\xc3\xa9 \\\"q\\\"");
}
