// An SD card (or MMC) in SPI mode, per the SD Physical Layer Simplified
// Specification, on SPI2: SCK RG6, card DI RG8 (SDO2), card DO RG7 (SDI2),
// CS RG9.
//
// Power-up: the card counts clocks with DI high before the first command;
// fewer than 74 and it does not answer ({"type":"sd-error","error":
// "power-up"}). The standard wants CS high during those clocks; a card in
// its native mode does not look at CS (DAT3) then, so clocks with CS low
// count too and are reported once as {"type":"sd-timing","what":"power-up-cs-low"}
// (`strict_powerup=1`: they do not count).
// Native mode: only CMD0 with CS low and a valid CRC is taken (the card
// enters SPI mode and answers R1 0x01); anything else goes unanswered.
// SPI mode: R1 after 1..8 fill bytes (`ncr`); CRC checks off except for CMD0
// and CMD8 (CMD59 switches them on for every command and written block).
// Commands: CMD0, CMD1, CMD8, CMD16, CMD17, CMD24, CMD55/ACMD41, CMD58,
// CMD59, each as the card type answers it:
//   mmc      CMD1 only; CMD8, CMD55, ACMD41 illegal; byte addresses
//   sdsc-v1  CMD1 or ACMD41; CMD8 illegal; byte addresses
//   sdsc-v2  CMD8 echoed (R7), CMD1 or ACMD41; byte addresses
//   sdhc     CMD8, and ready only after ACMD41 (or CMD1) with HCS once CMD8
//            was accepted: otherwise idle for ever; block addresses
// `cmd1=0` makes an SD card refuse CMD1 (illegal) as thin cards do. The
// init command is answered idle (0x01) `init_tries` times, then ready.
// Other commands are answered illegal (0x05 idle, 0x04 ready) and reported.
// Before initialisation only the init commands are legal.
// Reads: R1, `nac` fill bytes, start token 0xFE, the block, CRC-16. CS
// rising once the token is out loses the rest of the block
// ({"type":"sd-error","error":"read-aborted","sent":N}); before it, the read
// waits for the card to be selected again.
// Writes: after R1 the card waits for the start token (>= 1 byte after R1);
// any other byte than 0xFF or 0xFE ends the write ("bad-token"). After 512
// bytes and CRC-16 the data response (0xE5 accepted, 0xEB CRC error), then
// DO low (busy, 0x00) for `busy_ms`; deselecting lets go of DO but the
// programming goes on, and bytes during busy are ignored. CS rising inside
// the block loses it ("write-aborted").
// DO is let go on the first clock after CS rises.
// Contents: `image=PATH` a raw disk image used in place, sector by sector
// (its size is the capacity); otherwise an in-memory card of `size_mb`
// (unwritten sectors read 0). They outlast chip resets (the card keeps its
// supply). Events: {"type":"sd-command","cmd":N,"arg":A,"r1":R},
// {"type":"sd-read","sector":N}, {"type":"sd-write","sector":N},
// {"type":"sd-error","error":E,...}.
#pragma once
#include <array>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/bus/spi.h"
#include "sim/core/device.h"

namespace vb {

class SdCard : public Device, public SpiTarget {
 public:
  enum class Type { Mmc, SdscV1, SdscV2, Sdhc };
  struct Pins {
    std::string sck = "RG6", di = "RG8", do_ = "RG7", cs = "RG9";
  };

  explicit SdCard(std::string name = "sd");
  SdCard(std::string name, Pins pins);
  ~SdCard() override;

  std::vector<DeviceParam> params() const override;
  void set_param(const std::string& param, const std::string& value) override;
  void attach(DeviceContext& ctx) override;

  // SpiTarget
  void spi_select(bool selected) override;
  u8 spi_tx() override;
  void spi_rx(u8 byte) override;
  void spi_idle_clock(bool mosi) override;

  static u8 crc7(const u8* data, size_t n);                // 7 bits
  static u16 crc16(const u8* data, size_t n);              // CCITT, init 0
  // A 512-byte sector of the card (tests, debugging).
  std::array<u8, 512> sector(u32 n);
  u64 capacity() const { return capacity_; }
  bool in_spi_mode() const { return spi_mode_; }
  bool ready() const { return spi_mode_ && !idle_; }

 private:
  enum class Rx { Command, WriteToken, WriteData };
  enum class Kind : u8 { Fill, Resp, Token, Data, Last };
  struct Out {
    u8 v;
    Kind k;
  };

  void command();
  void respond(u8 r1, std::initializer_list<u8> extra = {});
  u8 r1_bits() const { return idle_ ? 0x01 : 0x00; }
  void illegal(u8 cmd, u32 arg, bool app);
  void init_poll(u8 cmd, u32 arg, bool hcs_ok);
  void start_read(u32 cmd_arg);
  void start_write(u32 cmd_arg);
  bool check_address(u8 cmd, u32 arg, u64& addr, bool write);
  void write_done();
  void power_reset();
  void error(const char* what, int cmd = -1);
  void note_command(u8 cmd, u32 arg, u8 r1, bool app);

  void read_sector(u32 n, u8* out);
  void write_sector(u32 n, const u8* data);
  void open_storage();

  std::string name_;
  Pins pins_;
  DeviceContext* ctx_ = nullptr;
  Scheduler* sched_ = nullptr;
  std::unique_ptr<SpiTargetPort> port_;

  // parameters
  Type type_ = Type::SdscV1;
  bool present_ = true;
  std::string image_;
  u64 size_mb_ = 64;
  Time busy_ = ms(2);
  unsigned ncr_ = 2;
  unsigned nac_ = 3;
  unsigned init_tries_ = 3;
  bool cmd1_ = true;
  bool strict_powerup_ = false;

  // storage
  u64 capacity_ = 0;
  std::fstream file_;
  std::map<u32, std::array<u8, 512>> mem_;

  // card state (kept across chip resets)
  u64 clocks_ = 0;            // power-up clocks with DI high
  bool cs_low_clocks_ = false;
  bool powered_ = false;
  bool spi_mode_ = false;
  bool idle_ = true;
  bool app_ = false;
  bool cmd8_ok_ = false;
  unsigned polls_ = 0;
  bool crc_on_ = false;
  u32 blocklen_ = 512;

  // protocol state
  Rx rx_ = Rx::Command;
  u8 cmd_[6] = {};
  unsigned cmd_len_ = 0;
  std::deque<Out> out_;
  bool tx_from_queue_ = false;
  bool in_block_ = false;
  unsigned block_sent_ = 0;
  u64 waddr_ = 0;
  std::vector<u8> wbuf_;
  unsigned since_r1_ = 0;  // bytes after a CMD24's R1, before the token
  Time busy_until_ = 0;
  Scheduler::Id busy_event_ = 0;
  bool busy_noted_ = false;
};

}  // namespace vb
