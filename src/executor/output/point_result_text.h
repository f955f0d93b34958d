// The host's text of the results a key-value or event host asks for most
// (kv_get's `kv_versioned_value`, kv_put's `write_result`, event_append's
// `event_append_result`), written straight from the payload's members with
// their names as fixed text. The general writer gets the same bytes through
// the record descriptions, a key and a separator call at a time; for these
// small results that walk was most of the text's cost. Every other payload
// is left to the general writer.
//
// Pure function; any thread.
#pragma once

#include <optional>
#include <string>

#include "executor/output/output.h"

namespace morvex::executor::output {

// The compact text `Output::to_text` gives, for the three payloads above;
// none for any other.
std::optional<std::string> point_result_text(const Output& output);

}  // namespace morvex::executor::output
