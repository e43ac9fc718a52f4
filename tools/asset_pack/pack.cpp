#include "tools/asset_pack/pack.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace qlm::asset_pack {
namespace fs = std::filesystem;

std::string brotli_compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) out.resize(bytes.size() + 1024);  // the bound is 0 only on overflow
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string script_hash_source(std::string_view text) {
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf.push_back(text[i]);
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(lf.data()), lf.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The value of attribute `name` in the text of one start tag, or none.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  std::string low = lower(tag);
  std::size_t at = 0;
  while ((at = low.find(name, at)) != std::string::npos) {
    bool word_start = at > 0 && (std::isspace(static_cast<unsigned char>(low[at - 1])) || low[at - 1] == '/');
    std::size_t p = at + name.size();
    while (p < low.size() && std::isspace(static_cast<unsigned char>(low[p]))) ++p;
    if (!word_start || p >= low.size() || low[p] != '=') {
      at += name.size();
      continue;
    }
    ++p;
    while (p < low.size() && std::isspace(static_cast<unsigned char>(low[p]))) ++p;
    if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) {
      std::size_t end = tag.find(tag[p], p + 1);
      if (end == std::string_view::npos) return std::nullopt;
      return std::string(tag.substr(p + 1, end - p - 1));
    }
    std::size_t end = p;
    while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) && tag[end] != '>') ++end;
    return std::string(tag.substr(p, end - p));
  }
  return std::nullopt;
}
}  // namespace

HtmlScripts scan_scripts(std::string_view html) {
  HtmlScripts out;
  std::string low = lower(html);
  std::size_t at = 0;
  while ((at = low.find("<script", at)) != std::string::npos) {
    std::size_t tag_end = low.find('>', at);
    if (tag_end == std::string::npos) break;
    std::string_view tag = html.substr(at + 7, tag_end - at - 7);
    std::size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) close = html.size();
    if (auto src = attribute(tag, "src")) {
      out.sources.push_back(*src);
    } else {
      out.inline_bodies.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    at = close;
  }
  return out;
}

std::string resolve_key(std::string_view page_key, std::string_view src) {
  src = src.substr(0, src.find_first_of("?#"));
  if (src.empty() || src.find(':') != std::string_view::npos || src.starts_with("//")) return {};
  std::string base(page_key.substr(0, page_key.rfind('/') + 1));
  std::string joined = src.starts_with('/') ? std::string(src) : base + std::string(src);
  std::vector<std::string> parts;
  std::stringstream ss(joined);
  for (std::string part; std::getline(ss, part, '/');) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string key;
  for (auto& p : parts) key += "/" + p;
  return key;
}

namespace {
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool hidden(const fs::path& relative) {
  for (const auto& part : relative) {
    if (part.string().starts_with('.')) return true;
  }
  return false;
}
}  // namespace

Pack pack_folder(const fs::path& root, std::vector<std::string>& warnings) {
  std::map<std::string, std::string> texts;  // key -> file bytes, sorted so the output is reproducible
  if (fs::is_directory(root)) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      fs::path rel = e.path().lexically_relative(root);
      if (hidden(rel)) continue;
      texts["/" + rel.generic_string()] = read_file(e.path());
    }
  }
  Pack pack;
  for (const auto& [key, bytes] : texts) pack.files.push_back({key, brotli_compress(bytes)});

  // index.html first: the script hash list follows the order in which the start page loads its scripts.
  std::vector<std::string> html_keys;
  for (const auto& [key, bytes] : texts) {
    if (key.ends_with(".html")) html_keys.push_back(key);
  }
  std::stable_partition(html_keys.begin(), html_keys.end(), [](const std::string& k) { return k == "/index.html"; });
  std::set<std::string> hashed;
  for (const auto& page : html_keys) {
    HtmlScripts scripts = scan_scripts(texts[page]);
    for (const auto& src : scripts.sources) {
      std::string key = resolve_key(page, src);
      if (key.empty() || !hashed.insert(key).second) continue;
      auto it = texts.find(key);
      if (it == texts.end()) {
        warnings.push_back(page + " loads " + src + ", which is not among the page's files");
        continue;
      }
      pack.script_hashes.push_back(script_hash_source(it->second));
    }
    PageHashList list{page, {}};
    for (const auto& body : scripts.inline_bodies) list.sources.push_back(script_hash_source(body));
    pack.pages.push_back(std::move(list));
  }
  return pack;
}

namespace {
// A C++ string literal for arbitrary bytes. Octal escapes are always three digits, so a following digit
// can never be taken into the escape.
void put_literal(std::ostream& out, std::string_view bytes) {
  static const char* digits = "01234567";
  out << '"';
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    if (column >= 100) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c == '"' || c == '\\') {
      out << '\\' << static_cast<char>(c);
      column += 2;
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out << static_cast<char>(c);
      column += 1;
    } else {
      out << '\\' << digits[c >> 6] << digits[(c >> 3) & 7] << digits[c & 7];
      column += 4;
    }
  }
  out << '"';
}
}  // namespace

std::string emit_cpp(const Pack& pack, std::string_view function) {
  std::ostringstream out;
  out << "// Generated by asset_pack from the page's files. Do not edit.\n"
         "#include \"shell/asset_store.hpp\"\n\nnamespace {\n";
  for (std::size_t i = 0; i < pack.files.size(); ++i) {
    out << "const char kStored" << i << "[] =\n    ";
    put_literal(out, pack.files[i].stored);
    out << ";\n";
  }
  if (!pack.files.empty()) out << "const qlm::shell::AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < pack.files.size(); ++i) {
    out << "    {";
    put_literal(out, pack.files[i].key);
    out << ", {kStored" << i << ", " << pack.files[i].stored.size() << "}},\n";
  }
  if (!pack.files.empty()) out << "};\n";
  if (!pack.script_hashes.empty()) {
    out << "const std::string_view kScriptHashes[] = {\n";
    for (const auto& h : pack.script_hashes) {
      out << "    ";
      put_literal(out, h);
      out << ",\n";
    }
    out << "};\n";
  }
  for (std::size_t i = 0; i < pack.pages.size(); ++i) {
    if (pack.pages[i].sources.empty()) continue;
    out << "const std::string_view kPage" << i << "[] = {";
    for (const auto& h : pack.pages[i].sources) {
      put_literal(out, h);
      out << ", ";
    }
    out << "};\n";
  }
  if (!pack.pages.empty()) {
    out << "const qlm::shell::PageHashes kPages[] = {\n";
    for (std::size_t i = 0; i < pack.pages.size(); ++i) {
      out << "    {";
      put_literal(out, pack.pages[i].key);
      if (pack.pages[i].sources.empty()) {
        out << ", {}},\n";
      } else {
        out << ", {kPage" << i << ", " << pack.pages[i].sources.size() << "}},\n";
      }
    }
    out << "};\n";
  }
  out << "}  // namespace\n\n";
  // Zero-length arrays are not C++: an empty list is given as an empty span.
  auto span = [&](std::string_view name, std::size_t n) {
    return n ? std::string(name) : std::string("{}");
  };
  out << "qlm::shell::AssetTable " << function << "() {\n  return {" << span("kEntries", pack.files.size()) << ", "
      << span("kScriptHashes", pack.script_hashes.size()) << ", " << span("kPages", pack.pages.size())
      << "};\n}\n";
  return out.str();
}

}  // namespace qlm::asset_pack
