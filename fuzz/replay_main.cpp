// Runs a fuzz target over the files given (or the files in the folders
// given) once each: the corpus as regression inputs in any build, without
// libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
int run(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", p.c_str());
    return 1;
  }
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(d.data(), d.size());
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  int bad = 0, n = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p = argv[i];
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) bad += run(e.path()), ++n;
    } else {
      bad += run(p);
      ++n;
    }
  }
  std::printf("%d inputs\n", n);
  return bad || n == 0 ? 1 : 0;
}
