// Readers of the struct-shaped payloads of the event results, as the IPC
// client reads them back from the owner: "event_append_result" (every key
// required, null refused), "event_count", the pages of events
// "event_records" and "event_range_result" (one key list, an integer
// cursor) and "event_type_list" (names, a text cursor). A present cursor
// counts whatever its value (0 and the empty text included); it is not
// compared with the sequences of the items.
//
// API:
//   read_struct_payload(payload, source, std::type_identity<P>{})   from described_payloads.h, one
//   description or one page name per payload
#pragma once

#include "executor/output/described_payloads.h"
