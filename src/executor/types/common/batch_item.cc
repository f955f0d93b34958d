#include "executor/types/common/batch_item.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::common {

// Bound; a too-long array has its one place read before the surplus is refused.
MORVEX_DESCRIBED_RECORD_AS(BatchExistsPresence, core::json::describe<R>(kName, MORVEX_FIELD(exists))
                                                    .long_array(core::json::LongArrays::values_first))

}  // namespace morvex::executor::types::common
