// Readers of the struct-shaped payloads of the space results, as the IPC
// client reads them back from the owner: "space_list" (a page of names with
// a text cursor), "space_create_result" and "space_delete_result" (whose
// `commit` is optional: missing or null is no receipt). Names are taken as
// plain text; nothing beyond types and the page rule is checked.
//
// API:
//   read_struct_payload(payload, source, std::type_identity<P>{})   from described_payloads.h, one
//   description or one page name per payload
#pragma once

#include "executor/output/described_payloads.h"
