/*
 * Lists the fields of the ref and yanked-manifest records for the shared JSON codecs, each list
 * holding its entries as nested records.
 */
#include "executor/types/hub/hub_ref_lists.h"

#include "executor/types/common/described_record_members.h"

namespace morvex::executor::types::hub {

namespace cj = core::json;

// No field has a rule of its own, so none may be left out, even a yank's reason.
MORVEX_DESCRIBED_RESULT(HubRefEntry, MORVEX_FIELD(branch), MORVEX_FIELD(manifest_hash), MORVEX_FIELD(last_updated))
MORVEX_DESCRIBED_RESULT(HubRefList, MORVEX_FIELD(dataset), MORVEX_FIELD(default_branch), MORVEX_FIELD(refs))
MORVEX_DESCRIBED_RESULT(HubYankedEntry, MORVEX_FIELD(dataset), MORVEX_FIELD(branch), MORVEX_FIELD(manifest_hash),
                        MORVEX_FIELD(yanked_at), MORVEX_FIELD(reason))
MORVEX_DESCRIBED_RESULT(HubYankedList, MORVEX_FIELD(generated_at), MORVEX_FIELD(total), MORVEX_FIELD(items))

}  // namespace morvex::executor::types::hub
