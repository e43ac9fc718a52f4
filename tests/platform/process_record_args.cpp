// Test program for the process tests: writes its working folder and its argument vector, each ended by a
// NUL, to the file `record` in its working folder, then exits with code 0.
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return 2;
  std::string out = std::string(cwd) + '\0';
  for (int i = 0; i < argc; ++i) out += std::string(argv[i]) + '\0';
  std::FILE* f = std::fopen("record", "wb");
  if (!f) return 3;
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok ? 0 : 4;
}
