// The README file every database directory carries, telling people and
// agents not to touch the files and which tools to use instead. Written
// whenever it is missing, on every open; a failure to write it is ignored.
#pragma once

#include <filesystem>
#include <string_view>

namespace morvex::engine::api {

inline constexpr std::string_view kDatasetReadmeName = "README.md";

std::string_view dataset_readme_text();

// Writes <dir>/README.md when its metadata cannot be read; anything already
// at that path (a file, a directory) is left alone. Never fails.
void ensure_dataset_readme(const std::filesystem::path& dir);

}  // namespace morvex::engine::api
