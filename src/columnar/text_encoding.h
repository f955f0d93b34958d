// The text a CSV or JSON-lines file holds, as its readers take it: after a
// UTF-8 byte-order mark, which editors put first and which is no part of the
// first name or line. A file that starts with the byte-order mark of UTF-16
// or UTF-32 is refused by that name (kind malformed, "UTF-16 text is not
// read; convert the file to UTF-8"): read as UTF-8 its mark would become part
// of the first column's name, or its zero bytes a failure that says nothing
// of why. Text of those encodings without a mark is not told apart.
#pragma once

#include <string_view>

#include "columnar/columnar_error.h"
#include "core/result.h"

namespace morvex::columnar {

Result<std::string_view, ColumnarError> utf8_text(std::string_view file);

}  // namespace morvex::columnar
