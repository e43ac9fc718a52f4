#pragma once
// Build-time packing of the page's files: Brotli streams, the script hash sources the page's policy
// allows, and the C++ table the program compiles in.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qlm::asset_pack {

// One standard Brotli stream, best quality, 22-bit window (the run-time decoder accepts that window).
std::string brotli_compress(std::string_view bytes);

// "'sha256-<base64>'" of the text with every CR LF turned into LF, so a script hashes the same whichever
// line ends it was saved with.
std::string script_hash_source(std::string_view text);

// The `src` of every <script> element of an HTML text, in document order, and the bodies of those without.
struct HtmlScripts {
  std::vector<std::string> sources;
  std::vector<std::string> inline_bodies;
};
HtmlScripts scan_scripts(std::string_view html);

// The table key a script reference of a page resolves to ("qr.js" on "/index.html" is "/qr.js"); empty for
// a reference to another origin.
std::string resolve_key(std::string_view page_key, std::string_view src);

struct PackedFile {
  std::string key;     // path from the page's root, beginning with "/"
  std::string stored;  // the Brotli stream
};
struct PageHashList {
  std::string key;
  std::vector<std::string> sources;
};
struct Pack {
  std::vector<PackedFile> files;
  std::vector<std::string> script_hashes;
  std::vector<PageHashList> pages;
};

// Packs every regular file under root (names beginning with "." left out). Problems that do not stop the
// build (a page naming a script that is not there) are appended to warnings.
Pack pack_folder(const std::filesystem::path& root, std::vector<std::string>& warnings);

// C++ source defining `qlm::shell::AssetTable <function>()` over the pack.
std::string emit_cpp(const Pack& pack, std::string_view function);

}  // namespace qlm::asset_pack
