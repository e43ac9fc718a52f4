// Test program for the process tests: writes its working folder and its argument vector, each ended by a
// NUL, to the file `record` in its working folder, then exits with code 0. With `--wait` as its first
// argument it stays until killed instead: once `record` exists it opens nothing more. The record appears
// whole (written aside, then renamed), so a test may read it as soon as it exists.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return 2;
  std::string out = std::string(cwd) + '\0';
  for (int i = 0; i < argc; ++i) out += std::string(argv[i]) + '\0';
  std::FILE* f = std::fopen("record.part", "wb");
  if (!f) return 3;
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0 || !ok || std::rename("record.part", "record") != 0) return 4;
  if (argc > 1 && std::strcmp(argv[1], "--wait") == 0) {
    for (;;) pause();
  }
  return 0;
}
