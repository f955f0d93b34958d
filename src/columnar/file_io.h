// Whole-file reads and replacing writes for the columnar formats. A write
// never leaves a half-written target: the bytes go to a temporary file in the
// target's directory, which is synced and then renamed over the target, so a
// failure leaves an earlier file as it was and removes the temporary file.
// A write changes only a regular file: the rename would put a regular file
// in place of whatever stands at the path, so a device node, a FIFO, a socket
// or a directory there is refused and left alone, and a symbolic link is
// followed to the regular file it leads to, which is replaced while the link
// stays (as writing through the link in place would leave it).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "columnar/columnar_error.h"
#include "core/result.h"

namespace morvex::columnar {

// The file's bytes, read as an import reads them (`read_input_file`: only a
// regular file, to its end). Errors of kind io carry "failed to open file
// '{}': {}" style texts with the operating system's error text.
Result<std::string, ColumnarError> read_whole_file(const std::filesystem::path& path);

// The file a replacing write of `path` replaces: `path` itself when nothing
// or a regular file stands there, the regular file a symbolic link leads to
// (through any chain of links). Refused, with kind io and "failed to create
// file '{path}': {why}": a directory ("Is a directory"), a FIFO, a socket or a
// device node, at the path or at the end of its link, and a link that leads
// nowhere (nothing is created through it). Only looks; touches nothing.
Result<std::filesystem::path, ColumnarError> replacement_target(const std::filesystem::path& path);

// Replaces the regular file `replacement_target` gives for `path` with
// `bytes` (temporary file beside it, fsync, rename, directory fsync).
// Returns the number of bytes written.
Result<uint64_t, ColumnarError> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace morvex::columnar
