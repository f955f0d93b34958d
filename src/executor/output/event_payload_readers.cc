/*
 * Reads the three list-shaped event payloads back from JSON, with the std::type_identity tag
 * choosing the overload. The two pages of events go through one template and differ just in result
 * type and variant name, while the list of event types hands its text reader straight to the
 * shared page reader.
 */
#include "executor/output/event_payload_readers.h"

#include "executor/output/payload_reading.h"

namespace morvex::executor::output {

namespace json = core::json;

namespace {

template <class EventPage>
Result<EventPage, json::JsonReadError> read_event_page_payload(const json::JsonContent& payload,
                                                               json::ContentSource source, std::string_view variant) {
  // The callback is passed the items alone, so it captures source by value to hand it on to the
  // record reader.
  return read_item_list_payload<EventPage>(payload, source, variant, [source](const json::JsonContent& items) {
    return read_record_list<types::event::EventVersionedData>(items, source);
  });
}

}  // namespace

Result<EventRecords, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                              json::ContentSource source,
                                                              std::type_identity<EventRecords>) {
  return read_event_page_payload<EventRecords>(payload, source, "EventRecords");
}

Result<EventRangeResult, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                                  json::ContentSource source,
                                                                  std::type_identity<EventRangeResult>) {
  // Name and type are separate arguments that the compiler does not compare, so a new overload has
  // to change both.
  return read_event_page_payload<EventRangeResult>(payload, source, "EventRangeResult");
}

Result<EventTypeList, json::JsonReadError> read_struct_payload(const json::JsonContent& payload,
                                                               json::ContentSource source,
                                                               std::type_identity<EventTypeList>) {
  return read_item_list_payload<EventTypeList>(payload, source, "EventTypeList", read_text_list);
}

}  // namespace morvex::executor::output
