#include "board/uart1/uart1.h"

#include "chip/cp0.h"
#include "chip/int.h"
#include "chip/uart1.h"

#ifndef UART1_BRG
#error "UART1_BRG (the image's U1BRG value) must be defined"
#endif

#ifdef BOARD_IMAGE_CONFIG
#include "board/imageclock.h"
namespace {
constexpr uint32_t BAUD = 9600;
constexpr uint32_t actual_baud = board::PBCLK_HZ / (16 * (UART1_BRG + 1));
// Within 1 % of the nominal rate.
static_assert(actual_baud * 100 >= BAUD * 99 && actual_baud * 100 <= BAUD * 101,
              "UART1_BRG does not give 9600 baud at this image's PBCLK");
}  // namespace
#endif

namespace {
// U1STA bits written one at a time.
constexpr uint32_t UTXISEL1 = 1u << 15;
constexpr uint32_t UTXISEL0 = 1u << 14;
constexpr uint32_t URXISEL1 = 1u << 7;
constexpr uint32_t URXISEL0 = 1u << 6;
}  // namespace

void UART1_Init() {
  // Frame format and pins: 8N1, 16 clocks per bit, transmit and receive pins
  // only, no IrDA, no auto-baud, no wake-up, receive idle high, run in idle.
  U1MODEbits.SIDL = 0;
  U1MODEbits.IREN = 0;
  U1MODEbits.UEN = 0;
  U1MODEbits.WAKE = 0;
  U1MODEbits.ABAUD = 0;
  U1MODEbits.RXINV = 0;
  U1MODEbits.BRGH = 0;
  U1MODEbits.PDSEL = 0;
  U1MODEbits.STSEL = 0;

  // No address detect; transmit interrupt mode "all sent" (01); transmit idle
  // high; receiver and transmitter on; receive interrupt while a character
  // waits (00).
  U1STAbits.ADM_EN = 0;
  U1STA = U1STA & ~UTXISEL1;
  U1STA = U1STA | UTXISEL0;
  U1STAbits.UTXINV = 0;
  U1STAbits.URXEN = 1;
  U1STAbits.UTXBRK = 0;
  U1STAbits.UTXEN = 1;
  U1STA = U1STA & ~URXISEL1;
  U1STA = U1STA & ~URXISEL0;

  U1BRG = UART1_BRG;

  IPC6bits.U1IP = 4;
  IPC6bits.U1IS = 1;
  IEC0bits.U1RXIE = 1;
  IEC0bits.U1TXIE = 0;

  U1MODEbits.ON = 1;
}

// The receive echo writes into the same transmit buffer. Looking for room
// and handing the byte over happen with interrupts off, so that an echo
// cannot take the last free place between the two and have this byte
// dropped by a full buffer.
void UART1_Send_byte(uint8_t temp) {
  for (;;) {
    const uint32_t status = cp0::di();
    const bool room = !U1STAbits.UTXBF;
    if (room) U1TXREG = temp;
    if (status & cp0::STATUS_IE) cp0::ei();
    if (room) return;
  }
}

void UART1_Send_char(const uint8_t* buffer) {
  for (; *buffer != 0; buffer++) UART1_Send_byte(*buffer);
}
