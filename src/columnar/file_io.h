// Whole-file reads and replacing writes for the columnar formats. A write
// never leaves a half-written target: the bytes go to a temporary file in the
// target's directory, which is synced and then renamed over the target, so a
// failure leaves an earlier file as it was and removes the temporary file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "columnar/columnar_error.h"
#include "core/result.h"

namespace morvex::columnar {

// The file's bytes. Errors of kind io carry "failed to open file '{}': {}"
// style texts with the operating system's error text.
Result<std::string, ColumnarError> read_whole_file(const std::filesystem::path& path);

// Replaces `path` with `bytes` (temporary file, fsync, rename, directory
// fsync). Returns the number of bytes written.
Result<uint64_t, ColumnarError> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace morvex::columnar
