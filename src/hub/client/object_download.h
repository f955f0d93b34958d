// Fetching one object by its hash into a sink, surviving transient faults:
// a retryable failure (of the request or of a body that breaks off) is
// followed, after the policy's backoff and a warning event, by another
// request, which asks only for the bytes not yet held once some are. The
// attempt budget is shared by request and body failures and progress never
// refills it; the last failure is returned unchanged. What arrives is not
// checked here: the import checks each object's hash and length.
#pragma once

#include <cstdint>

#include "hub/client/client.h"
#include "hub/client/object_sink.h"
#include "hub/client/retry_policy.h"
#include "hub/protocol/hash.h"

namespace morvex::hub::client {

// The bytes in the sink at the end, or the error that ended the download
// (the bytes already appended then stay in the sink).
Result<uint64_t, ClientError> download_object(const Client& client, const RetryPolicy& policy,
                                              const protocol::Hash& hash, ObjectSink& sink);

}  // namespace morvex::hub::client
