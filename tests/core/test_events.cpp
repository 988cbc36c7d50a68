#include <gtest/gtest.h>

#include "sim/core/device.h"
#include "sim/core/events.h"

#include <nlohmann/json.hpp>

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

TEST(Event, EveryByteEscapesAsTheJsonLibraryDoes) {
  // The quick path for plain text and the library's must agree on every
  // byte, alone and between plain characters.
  auto library = [](const std::string& s) {
    std::string q = nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return q.substr(1, q.size() - 2);
  };
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(json_escape(one), library(one)) << b;
    const std::string mid = "ab" + one + "c d";
    EXPECT_EQ(json_escape(mid), library(mid)) << b;
  }
  for (const std::string s : {"", "uart-tx", "TpValue: 25.0", "~}|{", "\x7f", "a\\b", "\"\""})
    EXPECT_EQ(json_escape(s), library(s)) << s;
}
