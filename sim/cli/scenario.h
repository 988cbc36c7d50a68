// Scenario files for `vboard test`: a YAML description of a run and the
// steps that check it (in the manner of Wokwi's automation scenarios, with
// board time always given in units). docs/vboard.md lists the steps;
// sim/cli/steps.h holds their table.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/cli/steps.h"
#include "sim/core/types.h"

namespace vb {

struct Scenario {
  std::string file;
  std::string dir;  // of the file, for relative image paths
  std::string name;
  std::string image;
  int image_line = 0;
  Time limit = sec(10);
  std::vector<std::pair<std::string, std::string>> set;  // DEVICE.PARAM -> value
  std::vector<int> set_lines;
  u64 seed = 1;
  bool strict = true;
  std::vector<Step> steps;
};

// Reads and checks the form of every step (UsageError "FILE:LINE: ...").
Scenario load_scenario(const std::string& path);
// The same for a scenario's text, named `path` (relative images are taken
// from its directory).
Scenario parse_scenario(const std::string& path, std::string_view text);
// The same for a scenario's text, named `path` (relative images are taken
// from its directory).
Scenario parse_scenario(const std::string& path, std::string_view text);

struct ScenarioOptions {
  std::string events;  // JSON Lines file, "-" for stdout
  bool events_given = false;
  bool seed_given = false;
  u64 seed = 1;
  bool progress = false;  // a progress line on stderr (a terminal) while it runs
};
// Runs it: 0 all steps passed, 1 an expectation failed, 42 the time limit
// ran out; UsageError for what only the board can check (unknown device,
// pin or parameter, a missing image).
int run_scenario(const Scenario& sc, const ScenarioOptions& opt);

}  // namespace vb
