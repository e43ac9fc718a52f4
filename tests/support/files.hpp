#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace qlm::test {

// The whole file, or the empty text when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes the file, making its folders first.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qlm::test
