// PageInfo<C>: the page members of a paged result, written into the paged
// payload's own object after `items` (described_payloads.h, a flattened
// member of the page's description): `has_more`, then `cursor` (always
// written, null on the last page). A page carries a cursor exactly when more
// follows; the executor only builds pages that hold this, so breaking it is a
// broken invariant, not an input error. A page read back from JSON (the IPC
// client's road) is checked against the same two rules and refused with
// their texts.
//
// Cursor types: Bytes (key pages, scans, samples), uint64_t (event pages),
// std::string (every other page).
//
// API:
//   PageInfo<C>::make(has_more, cursor) / PageInfo<C>::last()
//   PageInfo<C>::deserialize(record, source) the two members out of the enclosing
//                                            record's object; its other keys are left
//                                            to the record's own reader
//   PageMembersKind<C>                       the field kind a page's description names for them
// Reader messages: "missing field `has_more`", "invalid type: <what>, expected a boolean",
// the cursor type's own messages, "non-terminal pages must carry a continuation cursor",
// "terminal pages must not carry a continuation cursor".
#pragma once

#include "core/json/field_kinds.h"
#include "executor/types/common/bytes.h"

namespace morvex::executor::output {

template <class Cursor>
class PageInfo {
 public:
  static PageInfo make(bool has_more, std::optional<Cursor> cursor) {
    MORVEX_CHECK(!has_more || cursor.has_value(), "non-terminal pages must carry a continuation cursor");
    MORVEX_CHECK(has_more || !cursor.has_value(), "terminal pages must not carry a continuation cursor");
    return PageInfo(has_more, std::move(cursor));
  }
  static PageInfo last() { return PageInfo(false, std::nullopt); }

  bool has_more() const { return has_more_; }
  const std::optional<Cursor>& cursor() const { return cursor_; }

  // `record` is the enclosing record's object; a key given twice keeps its
  // later value (a value tree holds one value per key), and the two values
  // are read in the text order of those later occurrences.
  static Result<PageInfo, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& record, core::json::ContentSource source = core::json::ContentSource::buffered) {
    namespace json = core::json;
    const json::JsonEntry* has_more_entry = nullptr;
    const json::JsonEntry* cursor_entry = nullptr;
    for (const auto& entry : record.entries) {
      if (entry.key == "has_more") has_more_entry = &entry;
      if (entry.key == "cursor") cursor_entry = &entry;
    }
    std::optional<bool> has_more;
    std::optional<Cursor> cursor;
    auto read_has_more = [&]() -> Result<void, json::JsonReadError> {
      if (has_more_entry == nullptr) return {};
      MORVEX_ASSIGN_OR_RETURN(has_more, json::read_bool(has_more_entry->value));
      return {};
    };
    auto read_cursor_member = [&]() -> Result<void, json::JsonReadError> {
      if (cursor_entry == nullptr) return {};
      MORVEX_ASSIGN_OR_RETURN(cursor, json::KindOf<std::optional<Cursor>>::read(cursor_entry->value, source));
      return {};
    };
    if (cursor_entry != nullptr && has_more_entry != nullptr && cursor_entry < has_more_entry) {
      MORVEX_TRY(read_cursor_member());
      MORVEX_TRY(read_has_more());
    } else {
      MORVEX_TRY(read_has_more());
      MORVEX_TRY(read_cursor_member());
    }
    if (!has_more) return std::unexpected(json::JsonReadError(json::missing_field_message("has_more")));
    if (*has_more && !cursor)
      return std::unexpected(json::JsonReadError("non-terminal pages must carry a continuation cursor"));
    if (!*has_more && cursor)
      return std::unexpected(json::JsonReadError("terminal pages must not carry a continuation cursor"));
    return PageInfo(*has_more, std::move(cursor));
  }

  template <class W>
  void write_members(W& writer) const {
    writer.key("has_more");
    writer.boolean(has_more_);
    writer.key("cursor");
    core::json::KindOf<std::optional<Cursor>>::write(writer, cursor_);
  }

  bool operator==(const PageInfo&) const = default;

 private:
  PageInfo(bool has_more, std::optional<Cursor> cursor) : has_more_(has_more), cursor_(std::move(cursor)) {}

  bool has_more_ = false;
  std::optional<Cursor> cursor_;
};

// Flattened into the page: written member by member into the page's object
// and read from the members the page's own fields leave over.
template <class Cursor>
struct PageMembersKind {
  static constexpr bool kFlattened = true;
  static Result<PageInfo<Cursor>, core::json::JsonReadError> read(const core::json::JsonContent& rest,
                                                                  core::json::ContentSource source) {
    return PageInfo<Cursor>::deserialize(rest, source);
  }
  template <class W>
  static void write_members(W& writer, const PageInfo<Cursor>& page) {
    page.write_members(writer);
  }
  static nlohmann::json tree(const PageInfo<Cursor>& page) {
    core::json::JsonTreeWriter writer;
    writer.begin_object();
    page.write_members(writer);
    writer.end_object();
    return writer.take();
  }
  static bool absent(const PageInfo<Cursor>&) { return false; }
  static PageInfo<Cursor> sample(uint64_t seed) {
    if (seed % 2 == 0) return PageInfo<Cursor>::last();
    return PageInfo<Cursor>::make(true, core::json::KindOf<Cursor>::sample(seed));
  }
};

}  // namespace morvex::executor::output
