#include "executor/types/common/batch_item.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::common {

namespace {

// Bound; a too-long array has its one place read before the surplus is refused.
constexpr auto kBatchExistsPresence =
    core::json::describe<BatchExistsPresence>("BatchExistsPresence",
                                              core::json::field("exists", &BatchExistsPresence::exists))
        .long_array(core::json::LongArrays::values_first);

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(BatchExistsPresence, kBatchExistsPresence)

}  // namespace morvex::executor::types::common
