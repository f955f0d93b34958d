// What lies past the point where a walk of the newest WAL segment stopped:
// the whole, checksummed frames that still follow the damaged or unfinished
// frame there, and whether the damage looks like what a power cut leaves.
// Recovery judges a tail by these facts before it cuts anything: debris of
// writes that never reached the disk may be cut, damage inside bytes that
// were synced may not (see recovery_wal.h for the rule).
//
// A power cut loses writes, it does not alter them: a page or sector the
// disk never received reads back as zeros (or as the zeros an earlier
// write-back of a half-filled page left after its end). The log is written
// in whole frames, so such a lost stretch starts where a frame starts (the
// end of what an earlier write-back held) or at a 512-byte sector boundary,
// and runs to the end of a sector. Damage is said to read as lost writes when
// its first frame holds such a zero stretch: from the frame's start to the
// next sector boundary, or a whole sector inside it (cut short by the frame's
// end, or by the next whole frame). A flipped or overwritten byte among
// otherwise whole frames does not read so.
//
// Past damage the survey looks for the next whole frame byte by byte (a
// frame's length carries its own checksum, so a false start is one in 2^32
// and is then refused by the record's checksum), and walks on from there.
// The tail is read in chunks, as a walk reads a segment.
//
// A free function over a backend; any thread may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "storage/backend/backend.h"
#include "storage/format/format_error.h"
#include "storage/service/wal_error.h"
#include "storage/service/wal_segment.h"

namespace morvex::storage::service {

// The sector a disk writes whole, and so the smallest unit a power cut loses.
inline constexpr uint64_t kWalLostWriteUnitBytes = 512;

struct WalTailSurvey {
  // Whole frames found past the cut, in every stretch between damages.
  uint64_t whole_frames = 0;
  // The commit versions those frames carry.
  std::optional<uint64_t> lowest_version;
  std::optional<uint64_t> highest_version;
  // The first damage that does not read as lost writes: where its frame
  // starts, what is wrong with it, and how many whole frames follow it.
  std::optional<uint64_t> unexplained_offset;
  std::optional<format::FormatError> unexplained_damage;
  uint64_t frames_after_unexplained = 0;

  bool operator==(const WalTailSurvey&) const = default;
};

std::string debug_string(const WalTailSurvey& survey);

// Surveys `object` from `fact.valid_end_offset` to `fact.object_size` (the
// walk's tail fact). Fails only when the object cannot be read as the walk
// saw it (Backend Read, UnexpectedObjectSize) or the codec is not "identity".
Result<WalTailSurvey, WalServiceError> survey_wal_tail(const backend::Backend& backend, const ObjectName& object,
                                                       const WalTruncationFact& fact, std::string_view codec_id);

}  // namespace morvex::storage::service
