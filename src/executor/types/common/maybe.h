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
