#include "executor/output/output_records.h"

#include "core/json/record_codec.h"

namespace morvex::executor::output {

namespace {

namespace cj = core::json;

// Values are read as their keys (or places) are met, so the first wrongly
// typed value wins over a missing key or a short array; a repeated key is
// refused, which only text read in its own order can hold.
template <class D>
constexpr auto remote_origin_record(D description) {
  return description.read(cj::ReadOrder::as_met).repeats(cj::RepeatedFields::refused);
}

constexpr auto kRemoteOriginFrontierInfo = remote_origin_record(cj::describe<RemoteOriginFrontierInfo>(
    "RemoteOriginFrontierInfo", cj::field("branch", &RemoteOriginFrontierInfo::branch),
    cj::field("base", &RemoteOriginFrontierInfo::base),
    cj::field("local_version", &RemoteOriginFrontierInfo::local_version, cj::left_out | cj::may_end_array)));

constexpr auto kRemoteOriginInfo = remote_origin_record(cj::describe<RemoteOriginInfo>(
    "RemoteOriginInfo", cj::field("remote_url", &RemoteOriginInfo::remote_url),
    cj::field("dataset", &RemoteOriginInfo::dataset), cj::field("branch", &RemoteOriginInfo::branch),
    cj::field("manifest_hash", &RemoteOriginInfo::manifest_hash),
    cj::field("fetched_at_micros", &RemoteOriginInfo::fetched_at_micros),
    cj::field<cj::ListKind<cj::DescribedKind<kRemoteOriginFrontierInfo>>>("base_frontier",
                                                                         &RemoteOriginInfo::base_frontier)));

// Bound, its one place required; a too-long array has it read before the
// surplus is refused.
constexpr auto kInferenceUnloadResult =
    cj::describe<InferenceUnloadResult>("InferenceUnloadResult",
                                        cj::field("unloaded", &InferenceUnloadResult::unloaded))
        .long_array(cj::LongArrays::values_first);

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(RemoteOriginFrontierInfo, kRemoteOriginFrontierInfo)
MORVEX_RECORD_CODECS_WITH_TREE(RemoteOriginInfo, kRemoteOriginInfo)
MORVEX_RECORD_CODECS_WITH_TREE(InferenceUnloadResult, kInferenceUnloadResult)

}  // namespace morvex::executor::output
