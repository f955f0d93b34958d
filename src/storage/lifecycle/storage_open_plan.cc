// Codec id and open plan validation.
#include "storage/lifecycle/storage_open_plan.h"

namespace morvex::storage::lifecycle {

LifecycleResult<void> validate_codec_id(std::string_view text) {
  if (text.empty()) return std::unexpected(LifecycleError::invalid_open_plan("codec id must not be empty"));
  if (text.size() > LifecycleCodecId::kMaxBytes) {
    return std::unexpected(LifecycleError::invalid_open_plan("codec id is too long"));
  }
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(LifecycleError::invalid_open_plan("codec id must not contain null bytes"));
  }
  return {};
}

LifecycleResult<LifecycleCodecId> LifecycleCodecId::create(std::string_view text) {
  MORVEX_TRY(validate_codec_id(text));
  return LifecycleCodecId(std::string(text));
}

LifecycleResult<void> StorageOpenPlan::validate() const {
  MORVEX_TRY(config.validate());
  // A codec id is checked when made, but the plan checks again: it is the one
  // gate every open passes.
  MORVEX_TRY(validate_codec_id(codec_id.as_str()));
  if (lossy_recovery_fallback && storage_mode == StorageMode::Cache) {
    return std::unexpected(LifecycleError::invalid_open_plan("cache mode cannot request durable recovery fallback"));
  }
  if (lossy_recovery_fallback && !config.allow_lossy_recovery) {
    return std::unexpected(LifecycleError::invalid_open_plan("lossy recovery must be enabled explicitly"));
  }
  return {};
}

}  // namespace morvex::storage::lifecycle
