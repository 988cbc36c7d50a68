// Interrupt system start.
#pragma once

// Multi-vector mode (INTCON.MVEC = 1, Cause.IV = 1), then interrupts on.
void INTEnableSystemMultiVectoredInt();

// Interrupts on (one ei).
void INTEnableInterrupts();
