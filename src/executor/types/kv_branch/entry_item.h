// EntryItem: one live entry of a KV space (key, value and the commit that
// wrote it), an element of the "kv_scan" page (ScanItem) and of the
// "kv_sample" answer (SampleItem). The two differ only in name, which reader
// messages carry ("struct ScanItem", "struct SampleItem with 4 elements"), so
// they are one record over a name tag. Written as
// {"key": <base64>, "value": <base64>, "version": u64, "timestamp": u64}, in
// compact text and into a value tree; read back from buffered content or a
// value tree, in object form (unknown keys skipped) or array form (fields by
// position).
#pragma once

#include "core/json/record_members.h"
#include "executor/types/common/bytes.h"

namespace morvex::executor::types::kv_branch {

struct ScanItemName {
  static constexpr std::string_view value = "ScanItem";
};
struct SampleItemName {
  static constexpr std::string_view value = "SampleItem";
};

template <class Name>
struct EntryItem {
  common::Bytes key;
  common::Bytes value;
  uint64_t version = 0;    // commit version of the commit that wrote the value
  uint64_t timestamp = 0;  // commit timestamp stored with that version

  MORVEX_RECORD_MEMBERS(EntryItem);
};

extern template struct EntryItem<ScanItemName>;
extern template struct EntryItem<SampleItemName>;

using ScanItem = EntryItem<ScanItemName>;
using SampleItem = EntryItem<SampleItemName>;

}  // namespace morvex::executor::types::kv_branch
