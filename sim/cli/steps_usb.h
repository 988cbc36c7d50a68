// Scenario steps for the USB cable and the built-in host's serial port
// (rows of the table in steps.cpp).
#pragma once
#include <string>

#include "sim/cli/steps.h"

namespace vb {

void parse_usb_state(const std::string& file, const YNode& arg, Step& s);
void parse_cdc_text(const std::string& file, const YNode& arg, Step& s);
void parse_usb_host(const std::string& file, const YNode& arg, Step& s);
void check_usb(StepContext& c, const Step& s);
int run_wait_usb(StepContext& c, const Step& s);
int run_wait_cdc(StepContext& c, const Step& s);
int run_unplug(StepContext& c, const Step& s);
int run_plug(StepContext& c, const Step& s);
int run_suspend(StepContext& c, const Step& s);
int run_resume(StepContext& c, const Step& s);

}  // namespace vb
