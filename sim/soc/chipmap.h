// The PIC32MX795F512L's peripherals, declared once: block name, base
// address, vector, interrupt lines and the pins each takes over when on.
// The interrupt controller, the ports and the system registers are the
// chip's own fabric; every other model is built from its row's factory.
// Adding a peripheral model: its .h/.cpp in sim/soc plus one row in
// chipmap.cpp (docs/recipes/peripheral.md).
#pragma once
#include <memory>
#include <span>
#include <string_view>

#include "sim/core/types.h"

namespace vb {

// IRQ numbers: the flag bit positions (IFS0 bit n = IRQ n, IFS1 bit n =
// IRQ 32 + n). The vector of each is in the interrupt controller's table.
namespace irq {
inline constexpr unsigned kCoreTimer = 0, kCoreSw0 = 1, kCoreSw1 = 2, kTimer1 = 4;
inline constexpr unsigned kUart1Error = 26, kUart1Rx = 27, kUart1Tx = 28;
inline constexpr unsigned kCn = 32, kAdc1 = 33;
// SPI2 shares 37-39 with UART3 and I2C4 (vector 31). The order of RX and TX
// on this family is recorded in docs/chip-model.md.
inline constexpr unsigned kSpi2Error = 37, kSpi2Rx = 38, kSpi2Tx = 39;
inline constexpr unsigned kI2c2Bus = 43, kI2c2Slave = 44, kI2c2Master = 45;
inline constexpr unsigned kUsb = 57;
}  // namespace irq

struct IrqLine {
  const char* name;  // the flag's name without IF ("U1RX")
  unsigned irq;
};

struct PinUse {
  const char* function;  // "U1TX", "SCL2", "AN14", "D+"
  const char* pin;       // the package pin's port name, or a dedicated pin
};

class Peripheral;
struct PeripheralContext;

struct ChipPeripheral {
  const char* name;  // block name, as in event and error messages ("UART1")
  u32 base;          // physical address of the first register
  int vector;        // -1: no interrupt
  std::span<const IrqLine> irqs;
  std::span<const PinUse> pins;
  // Builds the model; nullptr where the chip builds the block itself (the
  // fabric) or the peripheral is not modelled (strict mode then reports
  // every access to its registers).
  std::unique_ptr<Peripheral> (*make)(PeripheralContext&);
};

std::span<const ChipPeripheral> chip_peripherals();
// The row of that name; throws SimError if none.
const ChipPeripheral& chip_peripheral(std::string_view name);
// (pin function, port pin) pairs of every row: "U1TX" -> "RF8".
const char* pin_of_function(std::string_view function);

}  // namespace vb
