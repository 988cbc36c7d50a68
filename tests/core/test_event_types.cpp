#include <gtest/gtest.h>

#include "sim/core/event_types.h"

using namespace vb;

TEST(EventCatalog, TwoSourcesOfOneTypeMergeTheirFields) {
  EventCatalog c;
  c.add({"warning", "the chip", "clock settings", {{"what", FieldKind::String, "subject", {"clock"}},
                                                   {"message", FieldKind::String, "text"}}});
  c.add({"warning", "UART1", "unmodelled settings", {{"source", FieldKind::String, "peripheral"},
                                                     {"message", FieldKind::String, "text"}}});
  c.add({"warning", "UART1", "again", {{"what", FieldKind::String, "subject", {"baud"}}}});
  const EventType* t = c.find("warning");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->source, "the chip, UART1");
  ASSERT_EQ(t->fields.size(), 3u);
  EXPECT_NE(t->field("source"), nullptr);
  EXPECT_EQ(t->field("what")->values, (std::vector<std::string>{"clock", "baud"}));
  EXPECT_EQ(c.find("warnings"), nullptr);
}

TEST(EventCatalog, AFieldWithoutFixedValuesTakesAnyText) {
  EventCatalog c;
  c.add({"x", "a", "", {{"mode", FieldKind::String, "", {"on", "off"}}}});
  c.add({"x", "b", "", {{"mode", FieldKind::String, ""}}});
  EXPECT_TRUE(c.find("x")->field("mode")->values.empty());
}

TEST(EventCatalogDeathTest, OneFieldWithTwoKindsIsAProgrammingError) {
  EventCatalog c;
  c.add({"x", "a", "", {{"n", FieldKind::Int, ""}}});
  EXPECT_DEATH(c.add({"x", "b", "", {{"n", FieldKind::String, ""}}}), "field n registered as integer and as string");
}
