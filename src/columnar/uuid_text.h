// The text of a UUID cell: its 16 bytes in the order they are stored, as 32
// lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined by
// hyphens (123e4567-e89b-12d3-a456-426614174000), the form every UUID column
// takes wherever a cell becomes text or a key, so one value reads alike
// whichever file or target it went through.
#pragma once

#include <string>
#include <string_view>

namespace morvex::columnar {

inline constexpr size_t kUuidBytes = 16;

// `bytes` holds kUuidBytes bytes (the column's type guarantees it).
void append_uuid_text(std::string& out, std::string_view bytes);

}  // namespace morvex::columnar
