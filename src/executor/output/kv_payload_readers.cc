#include "executor/output/kv_payload_readers.h"

#include "executor/output/payload_reading.h"

namespace morvex::executor::output {

namespace json = core::json;

Result<KeysPage, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                          json::ContentSource source, std::type_identity<KeysPage>) {
  return read_item_list_payload<KeysPage>(payload, source, "KeysPage", [](const json::JsonContent& items) {
    return types::common::read_bytes_list(items);
  });
}

Result<KvScanResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                              json::ContentSource source,
                                                              std::type_identity<KvScanResult>) {
  return read_item_list_payload<KvScanResult>(payload, source, "KvScanResult", [source](const json::JsonContent& items) {
    return read_record_list<types::kv_branch::ScanItem>(items, source);
  });
}

Result<SampleResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                              json::ContentSource source,
                                                              std::type_identity<SampleResult>) {
  return read_counted_page_payload<SampleResult>(payload, source, "SampleResult", [source](const json::JsonContent& items) {
    return read_record_list<types::kv_branch::SampleItem>(items, source);
  });
}

}  // namespace morvex::executor::output
