// A union of described records told apart by a tag, internally tagged (a
// graph batch operation): from an object, the tag member names the
// alternative wherever it stands among the entries (read the moment it is
// met, before any field; a second one refused; none "missing field
// `<tag>`"), and the other members are the alternative's fields; from an
// array, the tag is the first element and the fields follow by position.
// The tag is the alternative's name or, from buffered content, its position.
// The alternative's fields are read by its own description straight from the
// value, the tag passed over, so a read copies no part of the value. Written
// as an object: the tag first, then the alternative's members.
//
// API:
//   UnionTags<N>{"Name", {"tag0", ...}[, "tag_key"]}    the union's name (in messages) and tags
//   InternallyTaggedKind<Tags, D0, D1, ...>   the field kind of std::variant<record of D0, ...>,
//                                             alternatives in the order of the tags
//   read_variant_tag(tag, source, names)      the alternative a tag names, or the reader's message
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/json_messages.h"
#include "core/json/record_codec.h"

namespace morvex::core::json {

template <size_t N>
struct UnionTags {
  std::string_view name;
  std::array<std::string_view, N> tags;
  std::string_view tag_key = "type";
};

Result<size_t, JsonReadError> read_variant_tag(const JsonContent& tag, ContentSource source,
                                               std::span<const std::string_view> names);

template <const auto& Tags, const auto&... D>
struct InternallyTaggedKind {
  using Value = std::variant<DescribedRecord<D>...>;
  static_assert(sizeof...(D) == Tags.tags.size(), "one description per tag");

  static Result<Value, JsonReadError> read(const JsonContent& value, ContentSource source) {
    if (value.kind == JsonContent::Kind::sequence) {
      if (item_count(value) == 0) return fail(missing_field_message(Tags.tag_key));
      MORVEX_ASSIGN_OR_RETURN(size_t at, read_variant_tag(*items_of(value).begin(), source, Tags.tags));
      return read_alternative(at, value, source, RecordPart{.items_from = 1});
    }
    if (value.kind != JsonContent::Kind::map)
      return fail(invalid_type_message(describe(value), "internally tagged enum " + std::string(Tags.name)));
    std::optional<size_t> at;
    for (const JsonEntry& entry : entries_of(value)) {
      if (entry.key != Tags.tag_key) continue;
      if (at) return fail(duplicate_field_message(Tags.tag_key));
      MORVEX_ASSIGN_OR_RETURN(at, read_variant_tag(entry.value, source, Tags.tags));
    }
    if (!at) return fail(missing_field_message(Tags.tag_key));
    return read_alternative(*at, value, source, RecordPart{.passed_key = Tags.tag_key});
  }

  template <class W>
  static void write(W& writer, const Value& value) {
    writer.begin_object();
    writer.key(Tags.tag_key);
    writer.string(Tags.tags[value.index()]);
    size_t index = 0;
    ((index++ == value.index() ? write_fields<D>(writer, std::get<DescribedRecord<D>>(value)) : void()), ...);
    writer.end_object();
  }
  static nlohmann::json tree(const Value& value) { return kind_tree<InternallyTaggedKind>(value); }
  static bool absent(const Value&) { return false; }
  static Value sample(uint64_t seed) {
    std::optional<Value> value;
    size_t index = 0;
    ((index++ == seed % sizeof...(D) ? (void)value.emplace(std::in_place_type<DescribedRecord<D>>, sample_record<D>(seed))
                                     : void()),
     ...);
    return *std::move(value);
  }

 private:
  static std::unexpected<JsonReadError> fail(std::string message) {
    return std::unexpected(JsonReadError(std::move(message)));
  }
  template <const auto& A>
  static Result<Value, JsonReadError> read_one(const JsonContent& value, ContentSource source, RecordPart part) {
    MORVEX_ASSIGN_OR_RETURN(DescribedRecord<A> record, read_record_part<A>(value, source, part));
    return Value(std::in_place_type<DescribedRecord<A>>, std::move(record));
  }
  static Result<Value, JsonReadError> read_alternative(size_t at, const JsonContent& value, ContentSource source,
                                                       RecordPart part) {
    std::optional<Result<Value, JsonReadError>> read;
    size_t index = 0;
    ((index++ == at ? (void)read.emplace(read_one<D>(value, source, part)) : void()), ...);
    return *std::move(read);
  }
};

}  // namespace morvex::core::json
