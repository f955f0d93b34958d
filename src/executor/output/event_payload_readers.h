// Readers of the struct-shaped payloads of the event results, as the IPC
// client reads them back from the owner: "event_append_result" (every key
// required, null refused), "event_count", the pages of events
// "event_records" and "event_range_result" (one key list, an integer
// cursor) and "event_type_list" (names, a text cursor). A present cursor
// counts whatever its value (0 and the empty text included); it is not
// compared with the sequences of the items.
//
// API:
//   read_struct_payload(payload, source, std::type_identity<P>{})   P a page of events or of types; the append result and the
//   count are read from their descriptions (described_payloads.h)
#pragma once

#include <type_traits>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/output/described_payloads.h"
#include "executor/output/output_payloads.h"

namespace morvex::executor::output {

Result<EventRecords, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                    core::json::ContentSource source,
                                                                    std::type_identity<EventRecords>);
Result<EventRangeResult, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                        core::json::ContentSource source,
                                                                        std::type_identity<EventRangeResult>);
Result<EventTypeList, core::json::JsonReadError> read_struct_payload(const core::json::JsonContent& payload,
                                                                     core::json::ContentSource source,
                                                                     std::type_identity<EventTypeList>);

}  // namespace morvex::executor::output
