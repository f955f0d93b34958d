// Finding the kept WAL tail an open reports.
#include "storage/service/wal_kept_tail.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "storage/layout.h"
#include "storage/service/wal_segment.h"
#include "storage/service/wal_tail_survey.h"

namespace morvex::storage::service {

Result<std::optional<KeptWalTail>, WalServiceError> furthest_kept_wal_tail(const backend::Backend& backend) {
  auto prefix = object_prefix({"meta", "wal-tail"});
  if (!prefix) return std::unexpected(WalServiceError::layout(std::move(prefix).error()));
  auto listed = backend.list_prefix(*prefix);
  if (!listed) return std::unexpected(WalServiceError::list(std::move(listed).error()));

  std::vector<std::pair<WalTailAsideShape, ObjectName>> kept;
  for (ObjectName& name : *listed) {
    auto shape = ObjectLayout::classify_wal_tail_aside(name);
    if (!shape || !*shape) continue;
    kept.emplace_back(**shape, std::move(name));
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return std::pair(a.first.segment_id, a.first.offset) > std::pair(b.first.segment_id, b.first.offset);
  });

  for (auto& [shape, name] : kept) {
    auto metadata = backend.object_metadata(name);
    if (!metadata) {
      if (metadata.error().kind() == backend::BackendErrorKind::NotFound) continue;
      return std::unexpected(WalServiceError::backend(WalOperation::Read, name, std::move(metadata).error()));
    }
    // The kept bytes begin with the frame the cut stopped at, as the tail the
    // cut surveyed did, so this survey counts the commits that one counted.
    const WalTruncationFact whole{shape.segment_id, 0, metadata->size_bytes, std::nullopt};
    MORVEX_ASSIGN_OR_RETURN(const WalTailSurvey survey, survey_wal_tail(backend, name, whole, kWalIdentityCodec));
    return std::optional<KeptWalTail>(
        KeptWalTail{shape.segment_id, shape.offset, metadata->size_bytes, survey.whole_frames, std::move(name)});
  }
  return std::optional<KeptWalTail>();
}

}  // namespace morvex::storage::service
