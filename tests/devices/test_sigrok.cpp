// Waveforms judged by an independent tool: sigrok's protocol decoders read
// the VCD vboard writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "sim/core/vcd.h"
#include "sim/devices/ds18b20.h"
#include "sim/devices/terminal.h"
#include "tests/support/onewire_master.h"
#include "tests/support/rig.h"

using namespace vb;
using namespace vb::test;

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string tmp(const char* name) { return ::testing::TempDir() + std::to_string(getpid()) + "_" + name; }

}  // namespace

TEST(Sigrok, DecodesTheTerminalsUartWaveform) {
  DeviceRig rig{7};
  Terminal term;
  term.attach(rig.ctx);
  std::string path = tmp("terminal_tx.vcd");
  {
    VcdWriter vcd(path, rig.sched, {{"U1RX", &rig.net("RF2")}});
    rig.run_for(us(200));
    term.send("Hi\n");
    rig.run_for(ms(4));
    vcd.finish(rig.sched.now());
  }
  std::string out = run("sigrok-cli -I vcd:downsample=100 -i " + path +
                        " -P uart:rx=U1RX:baudrate=9600 -A uart=rx-data");
  EXPECT_EQ(out, "uart-1: 48\nuart-1: 69\nuart-1: 0A\n");
}

TEST(Sigrok, DecodesResetSkipRomReadScratchpad) {
  DeviceRig rig{7};
  Ds18b20 dev;
  // AN126 timing, but with the reset's high phase 10 us past the 480 us
  // minimum: sigrok's link decoder takes an edge exactly at 480 us as the
  // end of its presence window and drops that first bit.
  OneWireTiming t;
  t.j = us(420);
  OneWireMaster m(rig, "RB4", t);
  dev.attach(rig.ctx);
  std::string path = tmp("onewire.vcd");
  {
    VcdWriter vcd(path, rig.sched, {{"RB4", &rig.net("RB4")}});
    rig.run_for(us(100));
    EXPECT_TRUE(m.reset());
    m.write_byte(0xCC);
    m.write_byte(0xBE);
    m.read_bytes(9);
    rig.run_for(us(100));
    vcd.finish(rig.sched.now());
  }
  std::string out = run("sigrok-cli -I vcd:downsample=100 -i " + path +
                        " -P onewire_link:owr=RB4,onewire_network -A onewire_network");
  // The network layer names the ROM command and shows the bytes that follow.
  EXPECT_NE(out.find("Skip ROM"), std::string::npos) << out;
  std::string lower;
  for (char c : out) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* b : {"0xbe", "0x50", "0x05", "0x4b", "0x46", "0x7f", "0xff", "0x0c", "0x10", "0x1c"})
    EXPECT_NE(lower.find(b), std::string::npos) << b << "\n" << out;
}
