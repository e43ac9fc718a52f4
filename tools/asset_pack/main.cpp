// asset_pack --root DIR --out FILE.cpp --function NAME
// Packs every file under DIR into a C++ asset table (see pack.hpp).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/asset_pack/pack.hpp"

int main(int argc, char** argv) {
  std::string root, out, function;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--root") root = argv[i + 1];
    else if (opt == "--out") out = argv[i + 1];
    else if (opt == "--function") function = argv[i + 1];
  }
  if (root.empty() || out.empty() || function.empty()) {
    std::fprintf(stderr, "usage: asset_pack --root DIR --out FILE.cpp --function NAME\n");
    return 2;
  }
  try {
    std::vector<std::string> warnings;
    auto pack = qlm::asset_pack::pack_folder(root, warnings);
    for (const auto& w : warnings) std::fprintf(stderr, "asset_pack: warning: %s\n", w.c_str());
    std::string text = qlm::asset_pack::emit_cpp(pack, function);
    // Written beside and renamed, so an interrupted run never leaves half a table for the compiler.
    std::string tmp = out + ".tmp";
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f << text;
      if (!f.flush()) throw std::runtime_error("cannot write " + tmp);
    }
    std::filesystem::rename(tmp, out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "asset_pack: %s\n", e.what());
    return 1;
  }
  return 0;
}
