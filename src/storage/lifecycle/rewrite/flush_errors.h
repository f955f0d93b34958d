// How every flush path reports the failures of the layers below it as
// LifecycleError values (the lower error always kept as the source), and the
// two questions the drains ask of an error: may a flush whose objects were
// published but not installed be retried, and did a build lose an output to
// a table-object sweep. (The branch catalog has wrappers of its own with
// other texts, hence the flush_ prefix.)
#pragma once

#include "storage/branch/branch_error.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/service/table_object_byte_source.h"
#include "storage/service/table_object_service.h"
#include "storage/table/table_error.h"

namespace morvex::storage::lifecycle {

// LowerLayer table-runtime "table runtime failed".
LifecycleError flush_table_error(table::TableRuntimeError error);
LifecycleError flush_table_error(service::TableObjectReadError error);
// LowerLayer service "table object read failed".
LifecycleError flush_table_read_error(service::TableObjectReadError error);
// By variant: LowerLayer service with "table object layout failed", "table
// object list failed", "table object metadata failed", "table object decode
// failed", "table object publish unsupported", "table object already
// exists", "table object publish failed before visibility", "table object
// publish metadata invalid"; FlushPublicationUncertain with "table object
// publish visibility unknown" or "table object publish durability unconfirmed".
LifecycleError flush_table_service_error(service::TableObjectServiceError error);

// Whether a flush that published objects and then failed with `error` may
// be run again: uncertain publications and transient backend or service
// failures may; a refused name, invalid metadata or anything else may not.
bool published_not_installed_retryable(const LifecycleError& error);

// Whether the error, or any error along its chain of sources, is RewriteOutputRacedSweep.
bool raced_table_object_sweep(const LifecycleError& error);

}  // namespace morvex::storage::lifecycle
