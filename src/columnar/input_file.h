// Reading an import file whole, and only a regular file: a FIFO without a
// writer would block the reading thread for good, and a device or a /proc
// file either never ends (/dev/zero) or reports a size it does not have, so
// those are refused by their kind before anything is read. The open never
// blocks (O_NONBLOCK); the kind is taken from the open descriptor, so a path
// swapped between a look-up and the open changes nothing. A failing read is
// an error with the operating system's own reason, never a short file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "columnar/columnar_error.h"
#include "core/result.h"

namespace morvex::columnar {

// Which step failed: opening (a refused open, or a file that is no regular
// file: "failed to open file '{}': {}") or reading ("failed to read file
// '{}': {}"). Both carry kind io.
struct InputFileError {
  enum class Stage : uint8_t { open, read } stage;
  ColumnarError error;
};

// What a file of this mode is, for messages: "a directory", "a FIFO", "a
// socket", "a character device", "a block device"; empty for a regular file.
std::string_view file_kind_text(mode_t mode);

// The reason every refusal of a file that is not a regular one gives, for
// reads and writes alike: "not a regular file (a FIFO)", of a mode or of a
// kind already in words ("a symbolic link that leads to nothing").
std::string not_a_regular_file_reason(std::string_view kind);
std::string not_a_regular_file_reason(mode_t mode);

// The bytes of the regular file at `path`, read to its end (whatever size
// its metadata claims).
Result<std::string, InputFileError> read_input_file(const std::filesystem::path& path);

}  // namespace morvex::columnar
