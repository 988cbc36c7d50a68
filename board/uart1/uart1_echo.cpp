// UART1 receive echo, vector 24: every received character goes straight back
// out. One character per entry; with the receive interrupt mode "a character
// waits", the flag comes back at once while more characters wait.
#include "chip/int.h"
#include "chip/isr.h"
#include "chip/uart1.h"

namespace {
constexpr uint32_t OERR = 1u << 1;  // U1STA: receive overrun, clear-only
}  // namespace

ISR_VECTOR(24, _UART1Interrupt);

void _UART1Interrupt() {
  if (IFS0bits.U1RXIF) {
    U1TXREG = U1RXREG;
    // A receive overrun stops the receiver until OERR is cleared, and
    // clearing it empties the receive buffer. So the characters that were
    // kept are echoed first; once the last one is out, OERR is cleared and
    // reception resumes.
    if (U1STAbits.OERR && !U1STAbits.URXDA) U1STACLR = OERR;
    IFS0CLR = pic32::_IFS0_U1RXIF_MASK;
  }
}
