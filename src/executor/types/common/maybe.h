// Maybe<T>: a point read's answer, {found, value}, written as a record (not a
// tagged union): a miss is `{"found":false,"value":null}`. Generic over the
// item record, whose own writers and readers it calls. `found` is kept as
// given, never derived from the value: a reader takes both as they came.
//
// API:
//   Maybe<T>::hit(item) / Maybe<T>::miss()
//   maybe.serialize(writer)            compact text, "found" then "value" (null when absent)
//   maybe.write_json(writer)           the same into the text or the tree writer
//   maybe.to_value_tree()              the same members as a value-tree object
//   Maybe<T>::deserialize(content, source)   object form by key (unknown keys skipped,
//                                      a repeated key keeps its later value) or
//                                      array form [found, value]
//   Maybe<T>::deserialize(tree)        the same from a value tree
// Reader messages: "missing field `found`", "invalid type: <what>, expected a boolean",
// "invalid length <n>, expected struct Maybe with 2 elements" (too short),
// "invalid length <n>, expected 2 elements in sequence" (too long, buffered content),
// "invalid type: <what>, expected struct Maybe"; the item's own errors pass through.
#pragma once

#include <array>
#include <concepts>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

#include "core/json/json_content.h"
#include "core/json/json_messages.h"
#include "core/json/json_read_error.h"
#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::executor::types::common {

template <class T>
struct Maybe {
  bool found = false;
  std::optional<T> value;

  static Maybe hit(T value) { return Maybe{true, std::move(value)}; }
  static Maybe miss() { return Maybe{false, std::nullopt}; }

  // One writer body for both targets, so text and tree carry the same members.
  template <class W>
    requires std::same_as<W, core::json::JsonWriter> || std::same_as<W, core::json::JsonTreeWriter>
  void write_json(W& writer) const {
    writer.begin_object();
    writer.key("found");
    writer.boolean(found);
    writer.key("value");
    if (!value) {
      writer.null();
    } else if constexpr (std::same_as<W, core::json::JsonWriter>) {
      value->serialize(writer);
    } else {
      writer.value_tree(value->to_value_tree());
    }
    writer.end_object();
  }

  void serialize(core::json::JsonWriter& writer) const { write_json(writer); }

  // A nlohmann::json; the writer is a parameter only so that this header
  // needs no more than the forward declaration of the tree type.
  template <class TreeWriter = core::json::JsonTreeWriter>
  auto to_value_tree() const {
    TreeWriter writer;
    write_json(writer);
    return writer.take();
  }

  static Result<Maybe, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& content, core::json::ContentSource source = core::json::ContentSource::buffered) {
    namespace json = core::json;
    if (content.kind == json::JsonContent::Kind::sequence) return read_elements(content.items, source);
    static constexpr std::array<json::FieldSpec, 2> kFields{{{"found", true}, {"value", false}}};
    MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields, json::bind_record_fields(content, kFields, "Maybe", source));
    return read_fields(*fields[0], fields[1], source);
  }

  static Result<Maybe, core::json::JsonReadError> deserialize(const nlohmann::json& tree) {
    return deserialize(core::json::from_value_tree(tree), core::json::ContentSource::value_tree);
  }

  bool operator==(const Maybe&) const = default;

 private:
  // `item` is nullptr or null for an absent item.
  static Result<Maybe, core::json::JsonReadError> read_fields(const core::json::JsonContent& found_content,
                                                              const core::json::JsonContent* item,
                                                              core::json::ContentSource source) {
    Maybe record;
    MORVEX_ASSIGN_OR_RETURN(record.found, core::json::read_bool(found_content));
    if (item != nullptr && !item->is_null()) {
      MORVEX_ASSIGN_OR_RETURN(T read, T::deserialize(*item, source));
      record.value = std::move(read);
    }
    return record;
  }

  // Both elements are read before a surplus is refused, so an element's own
  // error wins over the length.
  static Result<Maybe, core::json::JsonReadError> read_elements(const std::vector<core::json::JsonContent>& items,
                                                                core::json::ContentSource source) {
    namespace json = core::json;
    if (items.size() < 2)
      return std::unexpected(
          json::JsonReadError(json::invalid_length_message(items.size(), "struct Maybe with 2 elements")));
    MORVEX_ASSIGN_OR_RETURN(Maybe record, read_fields(items[0], &items[1], source));
    if (items.size() > 2) {
      const char* expectation =
          source == json::ContentSource::buffered ? "2 elements in sequence" : "fewer elements in array";
      return std::unexpected(json::JsonReadError(json::invalid_length_message(items.size(), expectation)));
    }
    return record;
  }
};

}  // namespace morvex::executor::types::common
