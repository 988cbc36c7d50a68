#include "voltprobe/adc.h"

#include <stdint.h>

#include "chip/adc1.h"

void ADC1_Init() {
  AD1CON1 = 0;
  AD1CON1bits.FORM = 0;  // 16-bit unsigned integer, right-aligned
  AD1CON1bits.SSRC = 0;  // clearing SAMP ends sampling and starts the conversion
  AD1CON1bits.ASAM = 1;  // sampling starts again as soon as a conversion ends
  AD1CON2 = 0;           // AVDD/AVSS, no scan, SMPI 0, one 16-word buffer, MUX A
  AD1CON3 = 0;
  AD1CON3bits.ADRC = 1;  // the converter's internal RC clock
  AD1CON3bits.SAMC = 31;
  // ADCS is the register's low byte: one byte store.
  *reinterpret_cast<volatile uint8_t*>(&AD1CON3) = 31;
  AD1CHSbits.CH0NA = 0;  // negative input VR-
  AD1CHSbits.CH0SA = 14;  // positive input AN14
  AD1CSSL = 0;
  AD1PCFGbits.PCFG14 = 0;  // RB14 analog
  AD1CON1bits.ON = 1;
}
