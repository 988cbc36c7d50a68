#include <cstdio>
int main() {
  std::fprintf(stderr, "vboard: not built yet\n");
  return 2;
}
