#include "sim/soc/chipmap.h"

#include <string>

#include "sim/soc/adc1.h"
#include "sim/soc/i2c2.h"
#include "sim/soc/peripheral.h"
#include "sim/soc/spi2.h"
#include "sim/soc/timer1.h"
#include "sim/soc/uart.h"
#include "sim/soc/usb.h"

namespace vb {

namespace {

template <class T>
std::unique_ptr<Peripheral> make(PeripheralContext& ctx) {
  return std::make_unique<T>(ctx);
}

constexpr IrqLine kIntIrqs[] = {{"CT", irq::kCoreTimer}, {"CS0", irq::kCoreSw0}, {"CS1", irq::kCoreSw1}};
constexpr IrqLine kT1Irqs[] = {{"T1", irq::kTimer1}};
constexpr IrqLine kU1Irqs[] = {{"U1E", irq::kUart1Error}, {"U1RX", irq::kUart1Rx}, {"U1TX", irq::kUart1Tx}};
constexpr IrqLine kCnIrqs[] = {{"CN", irq::kCn}};
constexpr IrqLine kAdIrqs[] = {{"AD1", irq::kAdc1}};
constexpr IrqLine kSpi2Irqs[] = {{"SPI2E", irq::kSpi2Error}, {"SPI2RX", irq::kSpi2Rx}, {"SPI2TX", irq::kSpi2Tx}};
constexpr IrqLine kI2c2Irqs[] = {{"I2C2B", irq::kI2c2Bus}, {"I2C2S", irq::kI2c2Slave}, {"I2C2M", irq::kI2c2Master}};
constexpr IrqLine kUsbIrqs[] = {{"USB", irq::kUsb}};

constexpr PinUse kU1Pins[] = {{"U1TX", "RF8"}, {"U1RX", "RF2"}};
constexpr PinUse kI2c2Pins[] = {{"SCL2", "RA2"}, {"SDA2", "RA3"}};
constexpr PinUse kSpi2Pins[] = {{"SCK2", "RG6"}, {"SDI2", "RG7"}, {"SDO2", "RG8"}};
// ANn is RBn on this package.
constexpr PinUse kAdPins[] = {{"AN0", "RB0"},   {"AN1", "RB1"},   {"AN2", "RB2"},   {"AN3", "RB3"},
                              {"AN4", "RB4"},   {"AN5", "RB5"},   {"AN6", "RB6"},   {"AN7", "RB7"},
                              {"AN8", "RB8"},   {"AN9", "RB9"},   {"AN10", "RB10"}, {"AN11", "RB11"},
                              {"AN12", "RB12"}, {"AN13", "RB13"}, {"AN14", "RB14"}, {"AN15", "RB15"}};
// The USB transceiver's pins are dedicated (not port pins).
constexpr PinUse kUsbPins[] = {{"D+", "D+"}, {"D-", "D-"}, {"VBUS", "VBUS"}};
// JTAG takes RA0, RA1, RA4, RA5 while DDPCON.JTAGEN = 1.
constexpr PinUse kSysPins[] = {{"TMS", "RA0"}, {"TCK", "RA1"}, {"TDI", "RA4"}, {"TDO", "RA5"}};

// name, base (physical), vector, interrupt lines, pins, model
const ChipPeripheral kPeripherals[] = {
    {"WDT", 0x1F800000, -1, {}, {}, nullptr},
    {"TMR1", 0x1F800600, 4, kT1Irqs, {}, make<Timer1>},
    {"UART1", 0x1F806000, 24, kU1Irqs, kU1Pins, make<Uart1>},
    {"ADC1", 0x1F809000, 27, kAdIrqs, kAdPins, make<Adc1>},
    {"SPI2", 0x1F805A00, 31, kSpi2Irqs, kSpi2Pins, make<Spi2>},
    {"I2C2", 0x1F805400, 33, kI2c2Irqs, kI2c2Pins, make<I2c2>},
    {"SYSCTL", 0x1F80F000, -1, {}, kSysPins, nullptr},
    {"INT", 0x1F881000, -1, kIntIrqs, {}, nullptr},
    {"BMX", 0x1F882000, -1, {}, {}, nullptr},
    {"PCACHE", 0x1F884000, -1, {}, {}, nullptr},
    {"USB", 0x1F885000, 45, kUsbIrqs, kUsbPins, make<UsbModule>},
    {"PORTS", 0x1F886000, 26, kCnIrqs, {}, nullptr},
};

}  // namespace

std::span<const ChipPeripheral> chip_peripherals() { return kPeripherals; }

const ChipPeripheral& chip_peripheral(std::string_view name) {
  for (const ChipPeripheral& p : kPeripherals)
    if (name == p.name) return p;
  throw SimError("no peripheral " + std::string(name) + " on the PIC32MX795F512L");
}

const char* pin_of_function(std::string_view function) {
  for (const ChipPeripheral& p : kPeripherals)
    for (const PinUse& u : p.pins)
      if (function == u.function) return u.pin;
  return nullptr;
}

}  // namespace vb
