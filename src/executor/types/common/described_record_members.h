// The reading rule the executor's result records share, for their .cc
// files.
//
// API:
//   result_record(description)   members read as met, a repeated key refused before its value,
//                                unknown keys skipped
//   MORVEX_DESCRIBED_RESULT(R, fields...) / MORVEX_DESCRIBED_RESULT_IN(scope, R, fields...)
//                                a result record described by its fields under that rule, in one
//                                statement (MORVEX_DESCRIBED_RECORD_AS / _IN of record_codec.h)
//   NameWrittenKind<E, read>     an enumeration written as name(value), read by `read`
#pragma once

#include "core/json/record_codec.h"

namespace morvex::executor::types::common {

template <class D>
constexpr auto result_record(D description) {
  return description.read(core::json::ReadOrder::as_met).repeats(core::json::RepeatedFields::refused);
}

template <class E,
          Result<E, core::json::JsonReadError> (*Read)(const core::json::JsonContent&, core::json::ContentSource)>
struct NameWrittenKind {
  static Result<E, core::json::JsonReadError> read(const core::json::JsonContent& value,
                                                   core::json::ContentSource source) {
    return Read(value, source);
  }
  template <class W>
  static void write(W& writer, E value) { writer.string(name(value)); }
  static nlohmann::json tree(E value) { return std::string(name(value)); }
  static bool absent(E) { return false; }
  static E sample(uint64_t seed) { return static_cast<E>(seed % 2); }
};

}  // namespace morvex::executor::types::common

#define MORVEX_DESCRIBED_RESULT_IN(scope, Record, ...)                         \
  MORVEX_DESCRIBED_RECORD_IN(scope, Record,                                    \
                             ::morvex::executor::types::common::result_record( \
                                 ::morvex::core::json::describe<R>(kName __VA_OPT__(, ) __VA_ARGS__)))
#define MORVEX_DESCRIBED_RESULT(Record, ...) MORVEX_DESCRIBED_RESULT_IN(record_descriptions, Record, __VA_ARGS__)
