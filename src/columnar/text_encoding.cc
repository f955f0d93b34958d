/*
 * Tests the start of a file for byte-order marks and returns a view of the text, without copying
 * it.
 */
#include "columnar/text_encoding.h"

#include <array>

namespace morvex::columnar {

namespace {

// The marks are built with explicit lengths because the UTF-32 ones contain zero bytes, where a C
// string would end.
struct ForeignMark {
  std::string_view bytes;
  std::string_view encoding;
};

// UTF-32LE first: its mark begins with the UTF-16LE one.
constexpr std::array<ForeignMark, 4> kForeignMarks = {{
    {std::string_view("\xFF\xFE\x00\x00", 4), "UTF-32"},
    {std::string_view("\x00\x00\xFE\xFF", 4), "UTF-32"},
    {std::string_view("\xFF\xFE", 2), "UTF-16"},
    {std::string_view("\xFE\xFF", 2), "UTF-16"},
}};

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

}  // namespace

Result<std::string_view, ColumnarError> utf8_text(std::string_view file) {
  for (const auto& mark : kForeignMarks) {
    if (file.starts_with(mark.bytes)) {
      return std::unexpected(malformed(std::string(mark.encoding) + " text is not read; convert the file to UTF-8"));
    }
  }
  // Only one mark is removed; empty input passes through unchanged.
  if (file.starts_with(kUtf8Mark)) file.remove_prefix(kUtf8Mark.size());
  return file;
}

}  // namespace morvex::columnar
