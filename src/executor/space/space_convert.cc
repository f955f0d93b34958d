/*
 * Turns an engine outcome into the executor's output in one step: a flag picks one of two fixed
 * effects, the space name is passed on as text, and a receipt, if there is one, goes through the
 * shared commit_receipt converter. No state is kept between calls.
 */
#include "executor/space/space_convert.h"

#include "executor/handler/kv_json_convert.h"

namespace morvex::executor::executor {

namespace {

using types::common::MutationEffect;
using types::common::MutationEffectKind;

std::optional<types::common::CommitReceipt> optional_receipt(
    const std::optional<engine::data::DataCommitReceipt>& receipt) {
  if (!receipt) return std::nullopt;
  return commit_receipt(*receipt);
}

}  // namespace

output::Output output_space_create(const engine::api::SpaceCreateOutcome& outcome) {
  // The third value is true when the space was there before the command, so it is the reverse of
  // the first value here but equal to it in output_space_delete.
  MutationEffect effect = outcome.created ? MutationEffect{true, MutationEffectKind::created, false, 1}
                                          : MutationEffect{false, MutationEffectKind::unchanged, true, 0};
  return output::Output(output::SpaceCreateResult{outcome.space.as_str(), effect, optional_receipt(outcome.commit)});
}

output::Output output_space_delete(const engine::api::SpaceDeleteOutcome& outcome) {
  MutationEffect effect = outcome.deleted ? MutationEffect{true, MutationEffectKind::deleted, true, 1}
                                          : MutationEffect{false, MutationEffectKind::not_found, false, 0};
  return output::Output(output::SpaceDeleteResult{outcome.space.as_str(), outcome.force, outcome.deleted_rows, effect,
                                                  optional_receipt(outcome.commit)});
}

}  // namespace morvex::executor::executor
