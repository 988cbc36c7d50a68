// The remote protocol's framing (checksums, escapes, interrupts, noise)
// and the stub's replies to malformed commands: always an error reply,
// never an exception or a changed board.
#include <gtest/gtest.h>

#include "sim/debug/gdbstub.h"
#include "sim/debug/rsp.h"

namespace vb {
namespace {

std::vector<rsp::Item> feed(const std::string& bytes, size_t chunk = 0) {
  rsp::Reader r;
  std::vector<rsp::Item> out;
  if (!chunk) chunk = bytes.size();
  for (size_t i = 0; i < bytes.size(); i += chunk) r.feed(std::string_view(bytes).substr(i, chunk), out);
  return out;
}

TEST(Rsp, FramesWithTheChecksumFromTheProtocolDocs) {
  // The checksum is the sum of the payload bytes modulo 256.
  EXPECT_EQ(rsp::frame("OK"), "$OK#9a");  // 'O' 0x4f + 'K' 0x4b = 0x9a
  EXPECT_EQ(rsp::frame(""), "$#00");
  auto items = feed("$OK#9a");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, rsp::Item::Packet);
  EXPECT_EQ(items[0].data, "OK");
}

TEST(Rsp, EscapesRoundTrip) {
  std::string payload = std::string("a#b$c}d*e") + '\x03';
  std::string f = rsp::frame(payload);
  EXPECT_EQ(f.find_first_of("#$*", 1), f.size() - 3) << f;  // only the checksum's '#'
  for (size_t chunk : {0, 1, 2}) {
    auto items = feed(f, chunk);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, rsp::Item::Packet);
    EXPECT_EQ(items[0].data, payload);
  }
}

TEST(Rsp, StreamOfItems) {
  struct Case {
    std::string bytes;
    std::vector<rsp::Item::Kind> kinds;
  };
  const Case cases[] = {
      {"+$OK#9a-", {rsp::Item::Ack, rsp::Item::Packet, rsp::Item::Nak}},
      {"$OK#9b", {rsp::Item::BadChecksum}},
      {"$OK#zz", {rsp::Item::BadChecksum}},
      {"\x03", {rsp::Item::Interrupt}},
      {"noise$OK#9a", {rsp::Item::Packet}},
      {"$O$OK#9a", {rsp::Item::Packet}},  // a '$' restarts the packet
      {"$OK#9", {}},                      // incomplete: nothing yet
  };
  for (const Case& c : cases) {
    auto items = feed(c.bytes);
    ASSERT_EQ(items.size(), c.kinds.size()) << c.bytes;
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].kind, c.kinds[i]) << c.bytes;
  }
  std::string big = "$" + std::string(rsp::kMaxPacket + 10, 'a') + "#00";
  auto items = feed(big);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, rsp::Item::TooLong);
}

TEST(Rsp, HexNumbers) {
  u32 v;
  EXPECT_TRUE(rsp::parse_hex("9d000130", v));
  EXPECT_EQ(v, 0x9d000130u);
  EXPECT_TRUE(rsp::parse_hex("ffffffff9d000130", v));  // sign-extended by GDB's MIPS target
  EXPECT_EQ(v, 0x9d000130u);
  EXPECT_FALSE(rsp::parse_hex("100000000", v));
  EXPECT_FALSE(rsp::parse_hex("ffffffff1d000130", v));
  EXPECT_FALSE(rsp::parse_hex("", v));
  EXPECT_FALSE(rsp::parse_hex("12g", v));
  EXPECT_EQ(rsp::hex_u32le(0x12345678), "78563412");
}

class Stub : public testing::Test {
 protected:
  Stub() {
    board.load_image(COUNTDIGITS_ELF);
    board.start();
    board.chip().cpu().halt();
  }
  std::string ask(const std::string& p) {
    GdbStub::Next next;
    std::string r = stub.handle(p, next);
    last_next = next;
    return r;
  }
  Board board{Board::Options{}};
  GdbStub stub{board};
  GdbStub::Next last_next = GdbStub::Next::Stay;
};

TEST_F(Stub, MalformedPacketsGetErrorReplies) {
  const char* const bad[] = {
      "mzz,4",  "m9d000000",   "m9d000000,",  "m,4",          "M80000000,2:zz", "M80000000,2:00",
      "X80000000,2:a", "Z0,9d000000", "Z0,9d000002,4", "Z2,80000000,0", "z0,9d000000,4",
      "pzz",    "P25=12",      "P25",         "Gabc",         "vCont;x", "m123456789abcdef01,4",
      "Z9",     "qRcmd,zz",
  };
  u64 before = board.chip().cpu().instructions();
  for (const char* p : bad) {
    std::string r = ask(p);
    EXPECT_TRUE(r.size() == 3 && r[0] == 'E') << p << " -> " << r;
    EXPECT_EQ(last_next, GdbStub::Next::Stay) << p;
  }
  EXPECT_EQ(board.chip().cpu().instructions(), before);
  EXPECT_EQ(ask("Zx,0,0"), "");  // an unknown point type: not supported
  EXPECT_EQ(ask("qNoSuchThing"), "");
}

TEST_F(Stub, MemoryThroughTheBus) {
  EXPECT_EQ(ask("M80000100,4:11223344"), "OK");
  EXPECT_EQ(ask("ma0000100,4"), "11223344");  // the same RAM through KSEG1
  EXPECT_EQ(ask(std::string("X80000102,2:") + '\x03' + 'z'), "OK");  // binary data, already unescaped
  EXPECT_EQ(ask("m80000100,4"), "1122037a");
  EXPECT_EQ(ask("M9d000000,4:00000000"), "E02");  // flash is read-only
  EXPECT_EQ(ask("m9d000000,4").size(), 8u);
  EXPECT_EQ(ask("m00400000,4"), "E02");  // nothing mapped there
}

TEST_F(Stub, RegistersInGdbsMipsOrder) {
  std::string g = ask("g");
  ASSERT_EQ(g.size(), 38u * 8);
  EXPECT_EQ(g.substr(37 * 8), "0000c0bf");  // pc at the reset vector
  EXPECT_EQ(ask("p25"), "0000c0bf");
  EXPECT_EQ(ask("p26"), "xxxxxxxx");  // f0: no FPU
  EXPECT_EQ(ask("P8=78563412"), "OK");
  EXPECT_EQ(board.chip().cpu().gpr(8), 0x12345678u);
  EXPECT_EQ(ask("p99"), "E03");
}

}  // namespace
}  // namespace vb
