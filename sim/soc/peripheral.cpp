#include "sim/soc/peripheral.h"

#include "sim/core/event_types.h"
#include "sim/soc/chipmap.h"

namespace vb {

namespace {
const RegisterEvent kWarning{{"warning", "a peripheral", "a setting the model does not model, or one the reference manual reserves",
                              {{"source", FieldKind::String, "the peripheral (UART1, SPI2, ...)"},
                               {"message", FieldKind::String, "what is wrong"}}}};
}  // namespace

Peripheral::Peripheral(PeripheralContext& ctx, const ChipPeripheral& info, std::vector<SfrReg> regs)
    : SfrBlock(info.name, info.base, std::move(regs)), ctx_(ctx), info_(info) {}

const char* Peripheral::pin(std::string_view function) const {
  for (const PinUse& u : info_.pins)
    if (function == u.function) return u.pin;
  throw SimError(std::string(info_.name) + " has no pin function " + std::string(function));
}

void Peripheral::warn(const std::string& message) {
  ctx_.events.emit(Event(ctx_.sched.now(), "warning").add("source", info_.name).add("message", message));
}

}  // namespace vb
