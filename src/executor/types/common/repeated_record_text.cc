/*
 * Writes a receipt or effect by comparing it with the last one of its type written on this thread,
 * serializing again only when they differ.
 */
#include "executor/types/common/repeated_record_text.h"

#include <string>

namespace morvex::executor::types::common {

namespace {

// The last record of its type this thread wrote, and its text.
template <class Record>
struct KeptText {
  std::optional<Record> record;
  std::string text;
};

template <class Record>
void write_kept(core::json::JsonWriter& writer, const Record& record) {
  // Each Record type has its own slot, so receipts and effects alternating within a batch do not
  // displace each other.
  thread_local KeptText<Record> kept;
  if (!kept.record || !(*kept.record == record)) {
    kept.text.clear();
    core::json::JsonWriter own(kept.text);
    record.serialize(own);
    kept.record = record;
  }
  writer.written_value(kept.text);
}

}  // namespace

void write_repeated(core::json::JsonWriter& writer, const CommitReceipt& receipt) { write_kept(writer, receipt); }

void write_repeated(core::json::JsonWriter& writer, const MutationEffect& effect) { write_kept(writer, effect); }

}  // namespace morvex::executor::types::common
