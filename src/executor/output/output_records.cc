#include "executor/output/output_records.h"

#include "executor/types/common/described_record_members.h"

namespace morvex::executor::output {

namespace cj = core::json;

// Values are read as their keys (or places) are met, so the first wrongly
// typed value wins over a missing key or a short array; a repeated key is
// refused, which only text read in its own order can hold.
MORVEX_DESCRIBED_RESULT(RemoteOriginFrontierInfo, MORVEX_FIELD(branch), MORVEX_FIELD(base),
                        MORVEX_FIELD(local_version, cj::left_out | cj::may_end_array))
MORVEX_DESCRIBED_RESULT(RemoteOriginInfo, MORVEX_FIELD(remote_url), MORVEX_FIELD(dataset), MORVEX_FIELD(branch),
                        MORVEX_FIELD(manifest_hash), MORVEX_FIELD(fetched_at_micros),
                        cj::field<cj::ListKind<cj::DescribedKind<RemoteOriginFrontierInfoDescription::kValue>>>(
                            "base_frontier", &R::base_frontier))
// Bound, its one place required; a too-long array has it read before the
// surplus is refused.
MORVEX_DESCRIBED_RECORD_AS(InferenceUnloadResult,
                           cj::describe<R>(kName, MORVEX_FIELD(unloaded)).long_array(cj::LongArrays::values_first))

}  // namespace morvex::executor::output
