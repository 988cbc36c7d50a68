// Fuzz target: what a GDB client sends to the stub. The bytes are split into
// packets by the protocol's reader (framing, escapes, checksums), and every
// packet is handled by a stub on a fresh board without an image: any input
// must get replies (an error reply for what is malformed), never a crash or
// an exception out of the stub.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sim/board/brindlemark.h"
#include "sim/debug/gdbstub.h"
#include "sim/debug/rsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<vb::rsp::Item> items;
  vb::rsp::Reader reader;
  reader.feed(std::string_view(reinterpret_cast<const char*>(data), size), items);
  vb::Board board(vb::Board::Options{});
  board.start();
  vb::GdbStub stub(board);
  for (const vb::rsp::Item& item : items) {
    if (item.kind != vb::rsp::Item::Packet) continue;
    vb::GdbStub::Next next = vb::GdbStub::Next::Stay;
    (void)vb::rsp::frame(stub.handle(item.data, next));
    if (next == vb::GdbStub::Next::Kill || next == vb::GdbStub::Next::Detach) break;
  }
  return 0;
}
