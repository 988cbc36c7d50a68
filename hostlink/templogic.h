// The temperature module's pure logic, compiled for the image and for the
// host tests: the reading's text and the key's debouncing.
#pragma once

#include <stdint.h>

// The text of a reading ("25.5 C\r\n", "-10.1 C\r\n", "--.- C\r\n" when
// valid = 0) into out, NUL-terminated, at most 14 characters.
// raw and temper as thermoscope's DS18B20 driver leaves them.
void Celsius_Text(uint8_t valid, uint16_t raw, const uint8_t temper[2], char out[15]);

// A key whose contact may bounce: a level must stay for `settle` ticks
// before it counts. The first press after the key has been seen released
// is reported once.
struct KeyDebounce {
  bool stable_pressed;
  bool candidate_pressed;
  uint32_t candidate_since;
};
void Key_Debounce_Init(KeyDebounce* k, bool pressed, uint32_t now);
// Returns true for a new debounced press. Tick counts wrap.
bool Key_Debounce_Step(KeyDebounce* k, bool pressed, uint32_t now, uint32_t settle);
