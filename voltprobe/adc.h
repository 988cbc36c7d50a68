// ADC1 set up for software-started conversions of AN14 (RB14).
#pragma once

// Converter off, then: unsigned integer results, a conversion starts when
// software clears SAMP, sampling restarts by itself after each conversion;
// references AVDD/AVSS, no scan, one conversion per interrupt flag, one
// 16-word buffer, MUX A only; the internal RC clock, 31 TAD sampling, ADCS 31;
// positive input AN14, negative input VR-; AN14 analog; converter on.
// The registers end as AD1CON1 = 0x8004, AD1CON2 = 0, AD1CON3 = 0x9F1F,
// AD1CHS = CH0SA 14, AD1CSSL = 0. The converter interrupt stays disabled.
void ADC1_Init();
