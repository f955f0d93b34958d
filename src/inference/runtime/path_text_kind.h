// File-system paths in the runtime's records: carried as their text, read
// from a JSON string (expected "path string"), and refused at writing when
// the text is not valid UTF-8, since JSON can only carry UTF-8.
//
// API:
//   PathTextKind                 the field kind of a `std::filesystem::path` member
//   check_path_text(path)        "path contains invalid UTF-8 characters"
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "core/json/record_reader.h"
#include "inference/settings/utf8_text.h"

namespace morvex::inference::runtime {

// Why a record could not be written.
struct RecordWriteError {
  std::string message;
  friend bool operator==(const RecordWriteError&, const RecordWriteError&) = default;
};

inline Result<void, RecordWriteError> check_path_text(const std::filesystem::path& path) {
  if (!settings::is_valid_utf8(path.native()))
    return std::unexpected(RecordWriteError{"path contains invalid UTF-8 characters"});
  return {};
}

struct PathTextKind {
  static Result<std::filesystem::path, core::json::JsonReadError> read(const core::json::JsonContent& value,
                                                                       core::json::ContentSource) {
    if (value.kind != core::json::JsonContent::Kind::string) {
      return std::unexpected(
          core::json::JsonReadError(core::json::invalid_type_message(core::json::describe(value), "path string")));
    }
    return std::filesystem::path(value.text);
  }
  template <class W>
  static void write(W& writer, const std::filesystem::path& path) {
    writer.string(path.native());
  }
  static nlohmann::json tree(const std::filesystem::path& path) { return path.native(); }
  static bool absent(const std::filesystem::path&) { return false; }
  static std::filesystem::path sample(uint64_t seed) { return "/models/file-" + std::to_string(seed) + ".gguf"; }
};

}  // namespace morvex::inference::runtime
