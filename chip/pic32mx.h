// Every register definition of the PIC32MX795F512L used by the images.
#pragma once

#include "chip/adc1.h"
#include "chip/cp0.h"
#include "chip/i2c2.h"
#include "chip/int.h"
#include "chip/isr.h"
#include "chip/ports.h"
#include "chip/spi2.h"
#include "chip/system.h"
#include "chip/timer1.h"
#include "chip/uart1.h"
#include "chip/usb.h"
#include "chip/wdt.h"
