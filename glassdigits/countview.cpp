#include "glassdigits/countview.h"

void Count_View(uint32_t temp, const uint8_t segcode[16], uint8_t dpy[6]) {
  dpy[0] = GLASS_SYMBOL;
  dpy[1] = segcode[temp / 10000];
  temp %= 10000;
  dpy[2] = segcode[temp / 1000];
  temp %= 1000;
  dpy[3] = segcode[temp / 100];
  temp %= 100;
  dpy[4] = segcode[temp / 10];
  dpy[5] = segcode[temp % 10];
}
