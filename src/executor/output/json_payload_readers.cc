#include "executor/output/json_payload_readers.h"

#include "executor/output/payload_reading.h"

namespace morvex::executor::output {

namespace json = core::json;

Result<JsonListResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                json::ContentSource source,
                                                                std::type_identity<JsonListResult>) {
  return read_item_list_payload<JsonListResult>(payload, source, "JsonListResult", read_text_list);
}

Result<JsonScanResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                json::ContentSource source,
                                                                std::type_identity<JsonScanResult>) {
  return read_item_list_payload<JsonScanResult>(
      payload, source, "JsonScanResult", [source](const json::JsonContent& items) {
        return read_record_list<types::json::JsonSampleItem>(items, source);
      });
}

Result<JsonSampleResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                  json::ContentSource source,
                                                                  std::type_identity<JsonSampleResult>) {
  return read_counted_page_payload<JsonSampleResult>(
      payload, source, "JsonSampleResult", [source](const json::JsonContent& items) {
        return read_record_list<types::json::JsonSampleItem>(items, source);
      });
}

Result<JsonIndexList, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                               json::ContentSource source,
                                                               std::type_identity<JsonIndexList>) {
  return read_item_list_payload<JsonIndexList>(
      payload, source, "JsonIndexList", [source](const json::JsonContent& items) {
        return read_record_list<types::json::JsonIndexDefinition>(items, source);
      });
}

}  // namespace morvex::executor::output
