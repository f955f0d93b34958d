/*
 * Walks the chain below the given error and reports the first WAL format error that names an
 * object, skipping every other link; without such a link the answer is nullopt.
 */
#include "storage/api/wal_damage_cause.h"

#include "storage/service/wal_error.h"

namespace morvex::storage::api {

std::optional<WalDamageCause> wal_damage_cause(const StorageApiError& error) {
  for (const core::LowerLayerError* link = error.source().get(); link != nullptr; link = link->next_in_chain()) {
    const auto* found = core::error_source_as<service::WalServiceError>(link);
    if (found == nullptr || found->kind() != service::WalServiceError::Kind::Format || !found->object()) continue;
    return WalDamageCause{found->object()->text(), found->offset(), found->to_string()};
  }
  return std::nullopt;
}

}  // namespace morvex::storage::api
