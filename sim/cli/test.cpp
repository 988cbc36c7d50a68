// vboard test SCENARIO...: runs scenario files one after another and ends
// with "N passed, N failed".
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "sim/cli/commands.h"
#include "sim/cli/common.h"
#include "sim/cli/progress.h"
#include "sim/cli/scenario.h"

namespace vb {

namespace fs = std::filesystem;

namespace {

// Files as given; a directory stands for its *.yaml files, in name order.
std::vector<std::string> scenario_files(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    std::error_code ec;
    if (!fs::is_directory(a, ec)) {
      out.push_back(a);
      continue;
    }
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(a, ec))
      if (entry.is_regular_file() && (entry.path().extension() == ".yaml" || entry.path().extension() == ".yml"))
        found.push_back(entry.path().string());
    if (found.empty()) throw UsageError("test: no *.yaml scenario files in " + a);
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

}  // namespace

int cmd_test(const TestOptions& o) {
  ScenarioOptions opt;
  opt.events = o.events;
  opt.events_given = o.events_given;
  if (o.events_given && o.events.empty()) throw UsageError("--events: empty file name (\"-\" is standard output)");
  if (!o.seed.empty()) {
    opt.seed = parse_seed(o.seed);
    opt.seed_given = true;
  }
  opt.progress = Progress::stderr_is_terminal();
  std::vector<std::string> files = scenario_files(o.files);
  if (files.size() > 1 && !o.events.empty() && o.events != "-")
    throw UsageError("test: --events FILE takes one scenario file (or use --events - for all of them)");

  int passed = 0, failed = 0, last = 0;
  for (const std::string& f : files) {
    int rc;
    try {
      rc = run_scenario(load_scenario(f), opt);
    } catch (const UsageError& e) {
      std::fprintf(stderr, "vboard: %s\n", e.what());
      rc = 2;
    }
    rc == 0 ? ++passed : ++failed;
    last = rc;
  }
  // With events on stdout the count goes to stderr, keeping stdout JSON Lines.
  std::fprintf(o.events == "-" ? stderr : stdout, "%d passed, %d failed\n", passed, failed);
  if (files.size() == 1) return last;
  return failed ? 1 : 0;
}

}  // namespace vb
