// The struct payloads of the space, branch, event and vector families and
// the remote origin, described: a receipt is required for an append and left
// out when absent elsewhere; a branch deletion has no `commit` (a catalog
// change, not a data commit) and writes its absent generations and cleanup
// as null.
#include "executor/output/described_payloads.h"

namespace morvex::executor::output {

MORVEX_OUTPUT_PAYLOAD(RemoteOriginResult, MORVEX_FIELD(origin))
MORVEX_OUTPUT_PAYLOAD(SpaceCreateResult, MORVEX_FIELD(space), MORVEX_FIELD(effect), MORVEX_FIELD(commit, json::left_out))
MORVEX_OUTPUT_PAYLOAD(SpaceDeleteResult, MORVEX_FIELD(space), MORVEX_FIELD(force), MORVEX_FIELD(deleted_rows),
                      MORVEX_FIELD(effect), MORVEX_FIELD(commit, json::left_out))
MORVEX_OUTPUT_PAYLOAD(BranchDeleteResult, MORVEX_FIELD(deleted), MORVEX_FIELD(effect), MORVEX_FIELD(branch),
                      MORVEX_FIELD(generation_before), MORVEX_FIELD(generation_after), MORVEX_FIELD(cleanup))
MORVEX_OUTPUT_PAYLOAD(EventAppendResult, MORVEX_FIELD(sequence), MORVEX_FIELD(event_type), MORVEX_FIELD(effect),
                      MORVEX_FIELD(commit))
MORVEX_OUTPUT_PAYLOAD(EventCount, MORVEX_FIELD(count))
MORVEX_OUTPUT_PAYLOAD(VectorBulkDeleteResult, MORVEX_FIELD(collection), MORVEX_FIELD(effect),
                      MORVEX_FIELD(commit, json::left_out))

}  // namespace morvex::executor::output
