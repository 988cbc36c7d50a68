#include "hostlink/templogic.h"

#include "thermoscope/tempview.h"

void Celsius_Text(uint8_t valid, uint16_t raw, const uint8_t temper[2], char out[15]) {
  // The figures as thermoscope sends them ("25.5", "-10.1", "--.-"); its
  // segment codes are not used here.
  static const uint8_t no_segments[16] = {};
  TempView view;
  Temp_View(valid, raw, temper, no_segments, &view);
  unsigned n = 0;
  for (const uint8_t* c = view.text; *c != 0 && n < 8; c++) out[n++] = static_cast<char>(*c);
  for (const char* c = " C\r\n"; *c != 0; c++) out[n++] = *c;
  out[n] = 0;
}

void Key_Debounce_Init(KeyDebounce* k, bool pressed, uint32_t now) {
  k->stable_pressed = pressed;
  k->candidate_pressed = pressed;
  k->candidate_since = now;
}

bool Key_Debounce_Step(KeyDebounce* k, bool pressed, uint32_t now, uint32_t settle) {
  if (pressed != k->candidate_pressed) {
    k->candidate_pressed = pressed;
    k->candidate_since = now;
    return false;
  }
  if (pressed == k->stable_pressed || now - k->candidate_since < settle) return false;
  k->stable_pressed = pressed;
  return pressed;
}
