// Maybe<T>: a point read's answer, {found, value}, written as a record (not a
// tagged union): a miss is `{"found":false,"value":null}`.
#pragma once

#include <optional>
#include <utility>

#include "executor/output/payload_writing.h"

namespace morvex::executor::output {

template <class T>
struct Maybe {
  bool found = false;
  std::optional<T> value;

  static Maybe hit(T value) { return Maybe{true, std::move(value)}; }
  static Maybe miss() { return Maybe{false, std::nullopt}; }

  template <PayloadWriter W>
  void write_json(W& writer) const {
    writer.begin_object();
    put(writer, "found", found);
    put(writer, "value", value);
    writer.end_object();
  }

  bool operator==(const Maybe&) const = default;
};

}  // namespace morvex::executor::output
