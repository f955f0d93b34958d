// The hub's wire records turned into the command surface's own records. Each
// conversion writes the wire record to a value tree and reads the target from
// it, so the two sides meet only in their JSON shapes: a key the target does
// not declare is dropped, and an answer the hub client could read but this
// build's record cannot hold is refused whole as
// unavailable.executor.hub_transport ("the hub response does not match this
// build's schema ..."), never passed on in part. Each takes the wire record by
// value: it is consumed whatever the outcome.
#pragma once

#include "executor/error/executor_error.h"
#include "executor/types/hub/hub_dataset_card.h"
#include "executor/types/hub/hub_dataset_page.h"
#include "executor/types/hub/hub_info.h"
#include "executor/types/hub/hub_ref_lists.h"
#include "hub/protocol/dataset_card.h"
#include "hub/protocol/info_response.h"
#include "hub/protocol/pagination_envelope.h"
#include "hub/protocol/ref.h"
#include "hub/protocol/yanked_list.h"

namespace morvex::executor::types::hub {

error::ExecutorResult<HubInfo> hub_info_from_wire(::morvex::hub::protocol::InfoResponse wire);
error::ExecutorResult<HubDatasetPage> hub_dataset_page_from_wire(::morvex::hub::protocol::PaginationEnvelope wire);
error::ExecutorResult<HubDatasetCard> hub_dataset_card_from_wire(::morvex::hub::protocol::DatasetCard wire);
error::ExecutorResult<HubRefList> hub_ref_list_from_wire(::morvex::hub::protocol::RefList wire);
error::ExecutorResult<HubYankedList> hub_yanked_list_from_wire(::morvex::hub::protocol::YankedList wire);

// The executor error of an answer that does not fit, with the JSON
// facility's text of the failing step.
error::ExecutorError hub_schema_mismatch(std::string_view reason);

}  // namespace morvex::executor::types::hub
