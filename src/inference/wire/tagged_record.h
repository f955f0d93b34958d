// Internally tagged records (`Tool`, `NamedToolChoice`, `ToolCall`,
// `ResponseFormat` with the tag member `type`; the ranking outcome with
// `status`): the tag member names the variant and the other members are the
// variant's fields. From an object the tag may stand anywhere (a second one
// refused, none "missing field `<tag>`"); from an array the tag is the first
// element and the fields follow. On buffered content the tag may also be the
// variant's position (0, 1 ...); a value tree takes names only.
//
// API:
//   split_tagged(value, source, variant_names, enum_name, tag_key = "type")
//       -> {variant index, the rest: a map of the other members or a sequence
//          of the elements after the tag}
//   write_tagged<D>(writer, tag, record, tag_key = "type")
//                                            {tag_key:tag, then D's members}
#pragma once

#include "core/json/record_reader.h"
#include "inference/wire/wire_kinds.h"

namespace morvex::inference::wire {

struct TaggedContent {
  size_t variant = 0;
  core::json::JsonContent rest;
};

Result<TaggedContent, core::json::JsonReadError> split_tagged(const core::json::JsonContent& value,
                                                             core::json::ContentSource source,
                                                             std::span<const std::string_view> variant_names,
                                                             std::string_view enum_name,
                                                             std::string_view tag_key = "type");

template <const auto& D, class W>
void write_tagged(W& writer, std::string_view tag, const typename std::remove_cvref_t<decltype(D)>::record_type& record,
                  std::string_view tag_key = "type") {
  writer.begin_object();
  writer.key(tag_key);
  writer.string(tag);
  write_wire_fields<D>(writer, record);
  writer.end_object();
}

}  // namespace morvex::inference::wire
