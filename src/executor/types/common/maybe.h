// Maybe<T>: a point read's answer, {found, value}, written as a record (not a
// tagged union): a miss is `{"found":false,"value":null}`. Generic over the
// item record, whose own writers and readers it calls. `found` is kept as
// given, never derived from the value: a reader takes both as they came.
//
// The codecs come from the record's description (generic_record_codecs.h),
// instantiated once for each item record the families answer with
// (output/generic_record_instances.cc).
//
// API:
//   Maybe<T>::hit(item) / Maybe<T>::miss()
//   maybe.serialize(writer)            compact text, "found" then "value" (null when absent)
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

#include "core/json/record_members.h"

namespace morvex::executor::types::common {

template <class T>
struct Maybe {
  bool found = false;
  std::optional<T> value;

  static Maybe hit(T value) { return Maybe{true, std::move(value)}; }
  static Maybe miss() { return Maybe{false, std::nullopt}; }

  MORVEX_RECORD_MEMBERS(Maybe);
};

}  // namespace morvex::executor::types::common
