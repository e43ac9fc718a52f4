/*
 * Serves the page files compiled into the program. The constructor indexes the table's entries by
 * key, and get decodes one Brotli stream on each call through brotli_decode. csp_hashes,
 * content_type and complete_csp supply what an HTML response's headers need. The store keeps views
 * into the table, so the table's data must outlive it.
 */
#include "shell/asset_store.hpp"

#include <brotli/decode.h>

#include <memory>

namespace qlm::shell {

AssetStore::AssetStore(AssetTable table) : table_(table) {
  by_key_.reserve(table.entries.size());
  // emplace keeps the first entry when two share a key, so a later duplicate is never served.
  for (const auto& e : table.entries) by_key_.emplace(e.key, e.stored);
}

std::optional<std::string> AssetStore::get(std::string_view key) const {
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return std::nullopt;
  return brotli_decode(it->second);
}

std::vector<std::string_view> AssetStore::csp_hashes(std::string_view html_key) const {
  std::vector<std::string_view> out(table_.script_hashes.begin(), table_.script_hashes.end());
  for (const auto& page : table_.pages) {
    // Each page entry with that key adds its sources; an unknown key leaves only the shared script
    // hashes.
    if (page.key == html_key) out.insert(out.end(), page.sources.begin(), page.sources.end());
  }
  return out;
}

std::optional<std::string> brotli_decode(std::string_view stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  // Starts at the stored size and grows: text files decode to two to four times that.
  std::string out(std::max<std::size_t>(stored.size(), 64), '\0');
  std::size_t avail_in = stored.size();
  auto next_in = reinterpret_cast<const uint8_t*>(stored.data());
  std::size_t written = 0;
  for (;;) {
    std::size_t avail_out = out.size() - written;
    auto next_out = reinterpret_cast<uint8_t*>(out.data() + written);
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes left after a complete stream reject the whole asset, so a prefix is never served.
      if (avail_in != 0) return std::nullopt;
      out.resize(written);
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // Doubling keeps what is already written: a 1000-byte stream starts with 1000 bytes of room,
      // then 2000, 4000 and so on until the decoder finishes.
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // an error, or input ended before the stream did
  }
}

std::string_view content_type(std::string_view key) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},  {".js", "text/javascript"}, {".css", "text/css"}, {".svg", "image/svg+xml"},
      {".webp", "image/webp"}, {".ttf", "font/ttf"},        {".txt", "text/plain"},
  };
  std::size_t slash = key.rfind('/');
  std::size_t dot = key.rfind('.');
  // The dot must come after the last slash, so "/a.b/file" has no extension and is served as
  // application/octet-stream.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = key.substr(dot);
    for (const auto& t : types) {
      if (t.ext == ext) return t.type;
    }
  }
  return "application/octet-stream";
}

std::string complete_csp(std::span<const CspDirective> base, std::span<const std::string_view> extra_script_sources) {
  std::string out;
  for (const auto& d : base) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (auto s : d.sources) (out += ' ') += s;
    // Extra sources go only to a directive named exactly script-src; when the base has no such
    // directive, the extras are dropped.
    if (d.name == "script-src") {
      for (auto s : extra_script_sources) (out += ' ') += s;
    }
  }
  return out;
}

}  // namespace qlm::shell
