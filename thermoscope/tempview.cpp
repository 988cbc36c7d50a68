#include "thermoscope/tempview.h"

namespace {

constexpr uint8_t LABEL_T = 0x87;  // lower-case t
constexpr uint8_t LABEL_P = 0x8C;  // capital P
constexpr uint8_t BAR = 0xBF;      // segment g alone
constexpr uint8_t POINT = 0x7F;    // AND mask that lights the decimal point

}  // namespace

uint8_t DS18B20_Crc8(const uint8_t* data, unsigned len) {
  uint8_t crc = 0;
  for (unsigned i = 0; i < len; i++) {
    uint8_t byte = data[i];
    for (unsigned bit = 0; bit < 8; bit++) {
      const uint8_t mix = (crc ^ byte) & 1;
      crc >>= 1;
      if (mix) crc ^= 0x8C;
      byte >>= 1;
    }
  }
  return crc;
}

bool DS18B20_Scratchpad_Valid(const uint8_t pad[9]) {
  uint8_t any = 0;
  for (unsigned i = 0; i < 9; i++) any |= pad[i];
  return any != 0 && DS18B20_Crc8(pad, 9) == 0;
}

void Temper_From_Bytes(uint8_t a, uint8_t b, uint8_t temper[2]) {
  temper[0] = static_cast<uint8_t>(((a & 0x0F) * 10) >> 4);
  temper[1] = static_cast<uint8_t>(((b << 4) & 0xFF) | (a >> 4));
}

void Temp_View(uint8_t valid, uint16_t raw, const uint8_t temper[2], const uint8_t segcode[16],
               TempView* view) {
  uint8_t* text = view->text;
  view->dpy[0] = LABEL_T;
  if (!valid) {
    // t P - - -. -   and "--.-"
    view->dpy[1] = LABEL_P;
    view->dpy[2] = BAR;
    view->dpy[3] = BAR;
    view->dpy[4] = BAR & POINT;
    view->dpy[5] = BAR;
    const char dashes[] = "--.-";
    for (unsigned i = 0; i < sizeof dashes; i++) text[i] = static_cast<uint8_t>(dashes[i]);
    return;
  }

  uint32_t whole;
  uint32_t tenths;
  if (raw & 0x8000) {
    // Below 0: the magnitude of the two's-complement value, truncated to
    // tenths. The label's P gives way to the sign; position 2 keeps its bar.
    const uint32_t magnitude = 0x10000u - raw;
    whole = magnitude >> 4;
    tenths = ((magnitude & 0x0F) * 10) >> 4;
    view->dpy[1] = BAR;
    *text++ = '-';
  } else {
    whole = temper[1];
    tenths = temper[0];
    view->dpy[1] = LABEL_P;
  }

  // 100 degrees and more: the hundreds digit takes the place of the bar.
  if (whole >= 100) {
    const uint32_t hundreds = (whole / 100) % 10;
    view->dpy[2] = segcode[hundreds];
    *text++ = static_cast<uint8_t>('0' + hundreds);
  } else {
    view->dpy[2] = BAR;
  }
  const uint32_t tens = (whole % 100) / 10;
  const uint32_t units = whole % 10;
  view->dpy[3] = segcode[tens];
  view->dpy[4] = segcode[units] & POINT;
  view->dpy[5] = segcode[tenths];
  *text++ = static_cast<uint8_t>('0' + tens);
  *text++ = static_cast<uint8_t>('0' + units);
  *text++ = '.';
  *text++ = static_cast<uint8_t>('0' + tenths);
  *text = 0;
}
