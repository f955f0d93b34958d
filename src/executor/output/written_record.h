// WrittenRecord: an inference record whose writers can fail (a path that is
// not UTF-8 has no JSON text), carried in an Output only once both of its
// writers have been shown to succeed, so that writing the Output stays
// infallible. A record read back came from JSON text and is writable as is.
//
// API:
//   WrittenRecord<R>::checked(record)     the record, or its write error
//   wrapped.record()
//   serialize(writer) / to_value_tree() / deserialize(content, source)   as a nested record
#pragma once

#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/result.h"
#include "inference/runtime/path_text_kind.h"

namespace morvex::executor::output {

template <class R>
class WrittenRecord {
 public:
  static Result<WrittenRecord, inference::runtime::RecordWriteError> checked(R record) {
    auto tree = record.to_value_tree();
    if (!tree) return std::unexpected(std::move(tree.error()));
    return WrittenRecord(std::move(record));
  }

  // The default record, whose path is empty (and so writable).
  WrittenRecord() = default;

  const R& record() const { return record_; }

  void serialize(core::json::JsonWriter& writer) const {
    // Cannot fail: `checked` wrote the same record once already.
    auto written = record_.serialize(writer);
    (void)written;
  }
  nlohmann::json to_value_tree() const { return *record_.to_value_tree(); }
  static Result<WrittenRecord, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered) {
    MORVEX_ASSIGN_OR_RETURN(R record, R::deserialize(value, source));
    auto tree = record.to_value_tree();
    if (!tree) return std::unexpected(core::json::JsonReadError(tree.error().message));
    return WrittenRecord(std::move(record));
  }

  friend bool operator==(const WrittenRecord& a, const WrittenRecord& b) { return a.record_ == b.record_; }

 private:
  explicit WrittenRecord(R record) : record_(std::move(record)) {}

  R record_;
};

}  // namespace morvex::executor::output
