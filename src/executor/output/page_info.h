// PageInfo<C>: the page members of a paged result, written into the paged
// payload's own object after `items`: `has_more`, then `cursor` (always
// written, null on the last page). A page carries a cursor exactly when more
// follows; the executor only builds pages that hold this, so breaking it is a
// broken invariant, not an input error.
#pragma once

#include <optional>
#include <utility>

#include "core/result.h"
#include "executor/output/payload_writing.h"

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

  // The two members, into the enclosing object.
  template <PayloadWriter W>
  void write_members(W& writer) const {
    put(writer, "has_more", has_more_);
    put(writer, "cursor", cursor_);
  }

  bool operator==(const PageInfo&) const = default;

 private:
  PageInfo(bool has_more, std::optional<Cursor> cursor) : has_more_(has_more), cursor_(std::move(cursor)) {}

  bool has_more_ = false;
  std::optional<Cursor> cursor_;
};

}  // namespace morvex::executor::output
