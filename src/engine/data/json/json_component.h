// The text rule every name and id of the JSON document model shares (document
// ids, index names, path keys): not empty, bounded in bytes, and free of the
// zero byte and the line feed, which would break row keys and line-oriented
// tools. Other control bytes are allowed.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::json {

// Checks, first failure wins: empty ("{noun} must not be empty"), longer than
// `max_bytes` ("{noun} is too long"), a 0x00 or 0x0A byte ("{noun} contains an
// unsupported control byte"); every failure carries `code`.
diagnostics::EngineResult<void> validate_component(std::string_view text, size_t max_bytes, std::string_view code,
                                                   std::string_view noun);

}  // namespace morvex::engine::data::json
