#include "executor/output/event_payload_readers.h"

#include <array>

#include "executor/output/payload_reading.h"

namespace morvex::executor::output {

namespace json = core::json;

namespace {

constexpr std::array<json::FieldSpec, 4> kEventAppendPayloadKeys{
    {{"sequence", true}, {"event_type", true}, {"effect", true}, {"commit", true}}};
constexpr std::array<json::FieldSpec, 1> kEventCountPayloadKeys{{{"count", true}}};

template <class EventPage>
Result<EventPage, json::JsonReadError> read_event_page_payload(const json::JsonContent& payload,
                                                               json::ContentSource source, std::string_view variant) {
  return read_item_list_payload<EventPage>(payload, source, variant, [source](const json::JsonContent& items) {
    return read_record_list<types::event::EventVersionedData>(items, source);
  });
}

}  // namespace

Result<EventAppendResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                   json::ContentSource source,
                                                                   std::type_identity<EventAppendResult>) {
  EventAppendResult result;
  MORVEX_TRY(read_payload_keys(
      payload, "EventAppendResult", kEventAppendPayloadKeys,
      [&](size_t key, const json::JsonContent* value) -> Result<void, json::JsonReadError> {
        switch (key) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(result.sequence, json::read_u64(*value));
            return {};
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(result.event_type, json::read_string(*value));
            return {};
          }
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(result.effect, MutationEffect::deserialize(*value, source));
            return {};
          }
          default: {
            MORVEX_ASSIGN_OR_RETURN(result.commit, CommitReceipt::deserialize(*value, source));
            return {};
          }
        }
      }));
  return result;
}

Result<EventCount, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                            json::ContentSource, std::type_identity<EventCount>) {
  EventCount result;
  MORVEX_TRY(read_payload_keys(payload, "EventCount", kEventCountPayloadKeys,
                               [&](size_t, const json::JsonContent* value) -> Result<void, json::JsonReadError> {
                                 MORVEX_ASSIGN_OR_RETURN(result.count, json::read_u64(*value));
                                 return {};
                               }));
  return result;
}

Result<EventRecords, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                              json::ContentSource source,
                                                              std::type_identity<EventRecords>) {
  return read_event_page_payload<EventRecords>(payload, source, "EventRecords");
}

Result<EventRangeResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                  json::ContentSource source,
                                                                  std::type_identity<EventRangeResult>) {
  return read_event_page_payload<EventRangeResult>(payload, source, "EventRangeResult");
}

Result<EventTypeList, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                               json::ContentSource source,
                                                               std::type_identity<EventTypeList>) {
  return read_item_list_payload<EventTypeList>(payload, source, "EventTypeList", read_text_list);
}

}  // namespace morvex::executor::output
