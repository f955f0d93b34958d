/*
 * Turns tasks into names and back through one table indexed by the enum value.
 */
#include "inference/registry/model_task.h"

#include <array>

namespace morvex::inference::registry {

namespace {

// The order must match ModelTask, since both directions cast between index and value: "rank" sits
// at 2.
constexpr std::array<std::string_view, 3> kModelTaskNames{"embed", "generate", "rank"};

}  // namespace

std::string_view name(ModelTask task) { return kModelTaskNames[static_cast<size_t>(task)]; }

Result<ModelTask, core::json::JsonReadError> read_model_task(const core::json::JsonContent& content,
                                                             core::json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, core::json::read_unit_variant(content, kModelTaskNames, source));
  return static_cast<ModelTask>(index);
}

}  // namespace morvex::inference::registry
