// clockbanner: runs the chip at 80 MHz SYSCLK / 40 MHz PBCLK, sends a banner
// of four text lines on UART1 for ever, and sends back the last 16 bytes the
// host typed.
//
//   www.korvanex.com       CR LF CR LF, pause
//   korvanex tech co.,ltd  CR LF CR LF, pause
//   Brindlemark V1         CR LF CR LF, pause
//   Chat: korvanex01       CR LF CR LF, pause
//
// The receive part of the UART1 interrupt keeps every received byte in a
// 16-byte ring (position = arrival count mod 16). Each banner cycle arms the
// transmit interrupt, which then returns the ring in position order 0..15,
// one byte per completed transmission (transmit interrupt mode "all
// characters sent"): from the second cycle on, RxBuffer[0] goes out before
// line1 and RxBuffer[1..15] after line1's line ends, during its pause.
// Positions never written go out as 0 bytes. The first cycle only arms:
// nothing has been sent yet, so its first transmit entry finds the burst
// length still 0 and the transmitter idle, sets the length to 16 and
// disarms.
//
// Timer1 stays off: nothing here is scanned or timed by it.
#include <stdint.h>

#include "board/delay.h"
#include "board/interrupts.h"
#include "board/uart1/uart1.h"
#include "chip/adc1.h"
#include "chip/int.h"
#include "chip/isr.h"
#include "chip/ports.h"
#include "chip/startup.h"
#include "chip/uart1.h"

namespace {
constexpr uint8_t RING = 16;
constexpr uint32_t U1TXIE_MASK = pic32::irq_mask(pic32::IRQ_U1TX);  // same bit in IEC0
constexpr uint32_t OERR = 1u << 1;                                    // U1STA: clear-only
}  // namespace

const uint8_t line1[] = "www.korvanex.com";
const uint8_t line2[] = "korvanex tech co.,ltd";
const uint8_t line3[] = "Brindlemark V1";
const uint8_t line4[] = "Chat: korvanex01";
static_assert(sizeof(line1) == 17 && sizeof(line2) == 22 && sizeof(line3) == 15 && sizeof(line4) == 17);

uint8_t RxBuffer[RING];
// Used by the interrupt alone: the receive part owns COM1_RecvCnt, the
// transmit part the other two.
uint8_t COM1_RecvCnt;
uint8_t COM1_SendDatCnt;
uint8_t COM1_SendDatLength;

ISR_VECTOR(24, _UART1Interrupt);

void _UART1Interrupt() {
  if (IFS0bits.U1RXIF) {
    RxBuffer[COM1_RecvCnt] = static_cast<uint8_t>(U1RXREG);
    COM1_RecvCnt = static_cast<uint8_t>((COM1_RecvCnt + 1) % RING);
    // An overrun stops the receiver until OERR is cleared, and clearing it
    // empties the receive buffer: so the characters it kept are taken
    // first, one per entry, and once the last one is in the ring OERR is
    // cleared and reception resumes.
    if (U1STAbits.OERR && !U1STAbits.URXDA) U1STACLR = OERR;
    IFS0CLR = pic32::_IFS0_U1RXIF_MASK;
  }
  if (IFS0bits.U1TXIF && IEC0bits.U1TXIE) {
    IFS0CLR = pic32::_IFS0_U1TXIF_MASK;
    if (COM1_SendDatCnt != COM1_SendDatLength) {
      U1TXREG = RxBuffer[COM1_SendDatCnt];
      COM1_SendDatCnt = static_cast<uint8_t>(COM1_SendDatCnt + 1);
    } else if (U1STAbits.TRMT) {
      COM1_SendDatCnt = 0;
      COM1_SendDatLength = RING;
      IEC0CLR = U1TXIE_MASK;  // disarm
    }
  }
}

const uint8_t* const texts[] = {line1, line2, line3, line4};

int main() {
  AD1PCFG = 0xFFFF;  // every analog-capable pin digital
  TRISB = 0xC0DF;
  TRISG = 0xFFFF;
  TRISE = 0x0000;    // LEDs
  TRISD = 0xFE00;
  LATD = 0x00FF;     // segment lines high: the display stays dark

  UART1_Init();
  INTEnableSystemMultiVectoredInt();

  LATE = 0x00FF;
  Delay_xmS(1200);
  LATE = 0x0000;
  Delay_xmS(1200);
  LATE = 0x00FF;
  Delay_xmS(1200);
  LATE = 0x0000;
  Delay_xmS(200);

  while (true) {
    IEC0SET = U1TXIE_MASK;  // arm the transmit burst
    for (const uint8_t* text : texts) {
      UART1_Send_char(text);
      UART1_Send_byte(13);
      UART1_Send_byte(10);
      UART1_Send_byte(13);
      UART1_Send_byte(10);
      Delay_xmS(600);
    }
  }
}
