// UART1 receive echo, vector 24: every received character goes straight back
// out. One character per entry; with the receive interrupt mode "a character
// waits", the flag comes back at once while more characters wait.
//
// While the main loop is sending a line the transmit buffer is full most of
// the time, and a write to a full buffer is dropped. So the echo waits for
// room first: the transmitter is on and frees a place within one character
// time (1.04 ms at 9600 baud), and the main loop only fills the buffer with
// interrupts off between its own check and write (UART1_Send_byte).
#include "chip/int.h"
#include "chip/isr.h"
#include "chip/uart1.h"

namespace {
constexpr uint32_t OERR = 1u << 1;  // U1STA: receive overrun, clear-only
}  // namespace

ISR_VECTOR(24, _UART1Interrupt);

void _UART1Interrupt() {
  if (IFS0bits.U1RXIF) {
    const uint32_t c = U1RXREG;
    while (U1STAbits.UTXBF) {
    }
    U1TXREG = c;
    // A receive overrun stops the receiver until OERR is cleared, and
    // clearing it empties the receive buffer. So the characters that were
    // kept are echoed first; once the last one is out, OERR is cleared and
    // reception resumes.
    if (U1STAbits.OERR && !U1STAbits.URXDA) U1STACLR = OERR;
    IFS0CLR = pic32::_IFS0_U1RXIF_MASK;
  }
}
