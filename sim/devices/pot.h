// A potentiometer between the board's analog supply (AVDD = 3.3 V) and
// ground, its wiper on an analog input (AN14 on the Brindlemark). It sets
// the voltage of its net for a converter; it never drives the net's digital
// level. Parameters: `volts` (0..3.3, before or during the run; a change is
// an event {"type":"pot","device":D,"volts":V}) and `noise` (volts RMS,
// default 0: every sample the converter takes gets a Gaussian deviation
// drawn from the board's seeded generator, the result kept within 0..3.3).
#pragma once
#include <random>
#include <string>
#include <vector>

#include "sim/core/device.h"

namespace vb {

class Potentiometer : public Device {
 public:
  static constexpr double kSupply = 3.3;  // AVDD of the board

  Potentiometer(std::string name, std::string pin);

  std::vector<DeviceParam> params() const override;
  void set_param(const std::string& param, const std::string& value) override;
  void attach(DeviceContext& ctx) override;

  double volts() const { return volts_; }
  // The wiper voltage as a converter samples it now (noise included).
  double sample();

 private:
  std::string pin_;
  DeviceContext* ctx_ = nullptr;
  double volts_ = 1.65;
  double noise_ = 0;
  std::normal_distribution<double> gauss_{0.0, 1.0};
};

}  // namespace vb
