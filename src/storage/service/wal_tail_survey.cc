// The survey of a newest segment's tail past the walk's stop.
#include "storage/service/wal_tail_survey.h"

#include <algorithm>

#include "storage/format/byte_codec.h"
#include "storage/format/crc32.h"
#include "storage/format/wal_frame.h"
#include "storage/service/wal_segment_reader.h"

namespace morvex::storage::service {

namespace {

using format::FormatError;
constexpr std::string_view kSurveyEnvelope = "wal_record_envelope";
constexpr uint64_t kSurveyHeaderBytes = format::wal::kFrameHeaderBytes;

uint64_t next_unit_boundary(uint64_t offset) {
  return (offset / kWalLostWriteUnitBytes + 1) * kWalLostWriteUnitBytes;
}

// How many of the bytes from `from` are zero, counted up to `limit` of them.
uint64_t zero_run(backend::ByteSpan bytes, uint64_t from, uint64_t limit) {
  uint64_t run = 0;
  while (from + run < bytes.size() && run < limit && bytes[from + run] == 0) ++run;
  return run;
}

// One frame examined at the reader's position.
struct SurveyedFrame {
  enum class Verdict : uint8_t { Whole, Damaged, Unfinished };
  Verdict verdict = Verdict::Unfinished;
  // Whole, or damaged behind a header whose length checksum holds: the frame's size.
  uint64_t size = 0;
  std::optional<FormatError> damage;
  uint64_t version = 0;  // whole only
};

class TailReader {
 public:
  TailReader(const backend::Backend& backend, const ObjectName& object, const WalTruncationFact& fact)
      : reader_(backend, object, fact.object_size, kWalReadChunkBytes, fact.valid_end_offset) {}

  uint64_t position() const { return reader_.position_offset(); }
  uint64_t remaining() const { return reader_.object_size() - reader_.position_offset(); }
  bool at_end() const { return remaining() == 0; }
  void advance(uint64_t bytes) { reader_.advance(bytes); }

  // At least `bytes` buffered bytes at the position, or all the object still holds.
  Result<backend::ByteSpan, WalServiceError> at_least(uint64_t bytes) {
    while (reader_.unread().size() < std::min(bytes, remaining())) {
      MORVEX_ASSIGN_OR_RETURN(const bool more, reader_.refill());
      if (!more) break;
    }
    return reader_.unread();
  }

 private:
  ChunkedSegment reader_;
};

Result<SurveyedFrame, WalServiceError> examine_frame(TailReader& tail, std::string_view codec_id) {
  using Verdict = SurveyedFrame::Verdict;
  MORVEX_ASSIGN_OR_RETURN(backend::ByteSpan bytes, tail.at_least(kSurveyHeaderBytes));
  if (bytes.size() < kSurveyHeaderBytes) return SurveyedFrame{};
  const uint32_t length = format::load_u32_le(bytes.data());
  if (length == 0) return SurveyedFrame{Verdict::Damaged, 0, FormatError::invalid_length(kSurveyEnvelope), 0};
  const uint32_t stored = format::load_u32_le(bytes.data() + 4);
  const uint32_t computed = format::crc32_of_u32_le(length);
  if (stored != computed) {
    return SurveyedFrame{Verdict::Damaged, 0, FormatError::checksum_mismatch(kSurveyEnvelope, stored, computed), 0};
  }
  const uint64_t size = kSurveyHeaderBytes + uint64_t{length};
  if (size > tail.remaining()) return SurveyedFrame{Verdict::Unfinished, size, std::nullopt, 0};
  MORVEX_ASSIGN_OR_RETURN(bytes, tail.at_least(size));
  if (codec_id != kWalIdentityCodec) return std::unexpected(WalServiceError::invalid_config("codec_id"));
  auto checked = format::wal::check_wal_record_frame(bytes.subspan(kSurveyHeaderBytes, length));
  if (!checked.has_value()) return SurveyedFrame{Verdict::Damaged, size, std::move(checked).error(), 0};
  if (checked->size != length) {
    return SurveyedFrame{Verdict::Damaged, size, FormatError::trailing_data("wal_record", length - checked->size), 0};
  }
  return SurveyedFrame{Verdict::Whole, size, std::nullopt, checked->commit_version.get()};
}

// A damaged frame whose header holds: some sector inside it reads as zeros
// up to its end or the frame's end. The header itself is not zero, so a
// lost stretch cannot start at the frame's start.
bool frame_reads_as_lost_writes(backend::ByteSpan frame, uint64_t frame_offset) {
  for (uint64_t unit = next_unit_boundary(frame_offset); unit < frame_offset + frame.size();
       unit += kWalLostWriteUnitBytes) {
    const uint64_t from = unit - frame_offset;
    const uint64_t length = std::min<uint64_t>(kWalLostWriteUnitBytes, frame.size() - from);
    if (zero_run(frame, from, length) == length) return true;
  }
  return false;
}

// The zeros at a damaged header, measured before the search moves past it:
// the run from the frame's start, and the run from the first sector boundary
// when that falls inside the header.
struct HeaderZeros {
  uint64_t start = 0;
  uint64_t from_start = 0;
  std::optional<uint64_t> boundary;
  uint64_t from_boundary = 0;

  static HeaderZeros measure(backend::ByteSpan bytes, uint64_t offset) {
    HeaderZeros zeros{offset, zero_run(bytes, 0, kWalLostWriteUnitBytes), std::nullopt, 0};
    const uint64_t boundary = next_unit_boundary(offset);
    if (boundary < offset + kSurveyHeaderBytes) {
      zeros.boundary = boundary;
      zeros.from_boundary = zero_run(bytes, boundary - offset, kWalLostWriteUnitBytes);
    }
    return zeros;
  }

  // With the next whole frame at `resumes`.
  bool read_as_lost_writes(uint64_t resumes) const {
    if (start + from_start >= std::min(next_unit_boundary(start), resumes)) return true;
    return boundary && *boundary + from_boundary >= std::min(*boundary + kWalLostWriteUnitBytes, resumes);
  }
};

// Moves the reader to the next offset past the current one where a whole
// frame starts; false when none does before the object's end.
Result<bool, WalServiceError> find_next_whole_frame(TailReader& tail, std::string_view codec_id) {
  tail.advance(1);
  for (;;) {
    MORVEX_ASSIGN_OR_RETURN(const backend::ByteSpan bytes, tail.at_least(kWalReadChunkBytes));
    if (bytes.size() < kSurveyHeaderBytes) return false;
    uint64_t at = 0;
    for (; at + kSurveyHeaderBytes <= bytes.size(); ++at) {
      const uint32_t length = format::load_u32_le(bytes.data() + at);
      if (length < format::wal::kRecordOverheadBytes) continue;
      if (format::load_u32_le(bytes.data() + at + 4) != format::crc32_of_u32_le(length)) continue;
      break;
    }
    if (at + kSurveyHeaderBytes > bytes.size()) {
      // No length checks out here: go on from the last bytes a header could start in.
      tail.advance(at);
      if (tail.remaining() < kSurveyHeaderBytes) return false;
      continue;
    }
    tail.advance(at);
    MORVEX_ASSIGN_OR_RETURN(const SurveyedFrame frame, examine_frame(tail, codec_id));
    if (frame.verdict == SurveyedFrame::Verdict::Whole) return true;
    tail.advance(1);
  }
}

}  // namespace

std::string debug_string(const WalTailSurvey& s) {
  using std::to_string;
  const auto optional = [](const std::optional<uint64_t>& value) {
    return value ? "Some(" + to_string(*value) + ")" : std::string("None");
  };
  return "WalTailSurvey { whole_frames: " + to_string(s.whole_frames) + ", lowest_version: " +
         optional(s.lowest_version) + ", highest_version: " + optional(s.highest_version) +
         ", unexplained_offset: " + optional(s.unexplained_offset) + ", unexplained_damage: " +
         (s.unexplained_damage ? s.unexplained_damage->debug_string() : std::string("None")) +
         ", frames_after_unexplained: " + to_string(s.frames_after_unexplained) + " }";
}

Result<WalTailSurvey, WalServiceError> survey_wal_tail(const backend::Backend& backend, const ObjectName& object,
                                                       const WalTruncationFact& fact, std::string_view codec_id) {
  using Verdict = SurveyedFrame::Verdict;
  WalTailSurvey survey;
  if (fact.valid_end_offset >= fact.object_size) return survey;
  TailReader tail(backend, object, fact);
  const auto note_damage = [&](uint64_t offset, bool lost_writes, const std::optional<FormatError>& damage) {
    if (lost_writes || survey.unexplained_offset) return;
    survey.unexplained_offset = offset;
    survey.unexplained_damage = damage;
  };

  while (!tail.at_end()) {
    MORVEX_ASSIGN_OR_RETURN(const SurveyedFrame frame, examine_frame(tail, codec_id));
    if (frame.verdict == Verdict::Whole) {
      ++survey.whole_frames;
      if (survey.unexplained_offset) ++survey.frames_after_unexplained;
      survey.lowest_version = std::min(survey.lowest_version.value_or(frame.version), frame.version);
      survey.highest_version = std::max(survey.highest_version.value_or(frame.version), frame.version);
      tail.advance(frame.size);
      continue;
    }
    // A frame that runs past the end: nothing whole can follow inside it.
    if (frame.verdict == Verdict::Unfinished) break;
    const uint64_t offset = tail.position();
    if (frame.size != 0) {
      // The header holds, so the frame's end is known and the next frame starts there.
      MORVEX_ASSIGN_OR_RETURN(const backend::ByteSpan bytes, tail.at_least(frame.size));
      note_damage(offset, frame_reads_as_lost_writes(bytes.first(frame.size), offset), frame.damage);
      tail.advance(frame.size);
      continue;
    }
    MORVEX_ASSIGN_OR_RETURN(const backend::ByteSpan bytes,
                            tail.at_least(kSurveyHeaderBytes + 2 * kWalLostWriteUnitBytes));
    const HeaderZeros zeros = HeaderZeros::measure(bytes, offset);
    MORVEX_ASSIGN_OR_RETURN(const bool found, find_next_whole_frame(tail, codec_id));
    if (!found) break;
    note_damage(offset, zeros.read_as_lost_writes(tail.position()), frame.damage);
  }
  return survey;
}

}  // namespace morvex::storage::service
