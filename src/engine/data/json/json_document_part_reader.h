// The quick road of a path read: the text of a stored document row read
// through the quick reader, building only what the path read looks at. The
// row's own members are taken as they are read (the id, the two counters)
// and no row object is built; inside its `value` member, an object on the
// way to the path keeps only the members named by the path's next key, an
// array on the way keeps its element at the path's next index and a null in
// place of every other one, and the value at the path is built whole.
// Walking the path on what is built finds what walking it on the whole value
// finds (the last of repeated members included). The nesting and the longest
// array of the whole value are counted on the way, skipped parts included.
//
// Declines (none) wherever the quick reader does, at a row that is no object,
// at a row member that is missing, repeated or unknown, at an id that is no
// string or a counter that is no unsigned integer, at nesting beyond the
// parser's 127 levels and at anything after the row but white space; the
// caller then decodes the row through the checking road, which decides and
// words any refusal. Rows this system writes hold none of these.
//
// Pure function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_content.h"
#include "engine/data/json/json_path.h"

namespace morvex::engine::data::json {

struct DocumentPartContent {
  std::string id;
  uint64_t document_version = 0;
  uint64_t updated_at_micros = 0;
  core::json::JsonContent value;  // built as above
  size_t value_depth = 0;         // containers on the value's deepest chain
  uint64_t value_longest_array = 0;
};

std::optional<DocumentPartContent> read_document_part_content(std::string_view row_text, const JsonPath& path);

}  // namespace morvex::engine::data::json
