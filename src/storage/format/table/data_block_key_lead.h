// CheckedKeyLead: the lead of the last physical key a block walk checked in
// full (branch id, space name and its terminator, storage space byte), and the
// stored-row read that leans on it. Every row of a data block carries its
// physical key, and the keys one walk hands out mostly share a lead: a key
// with the lead of one that passed the full check needs only its escaped user
// key walked to pass it too, so the space name is not searched and validated
// again for every row. The fast read accepts only what the full row decode
// accepts, with the same parts; anything it does not accept outright is left
// to that decode, which gives the verdict and the error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "storage/format/byte_codec.h"
#include "storage/format/storage_row_codec.h"

namespace morvex::storage::format::table {

class CheckedKeyLead {
 public:
  // Notes the lead of `physical_key`, which has just passed the full check. A
  // lead longer than the room kept is not noted: its keys are checked in full.
  void note(ByteSpan physical_key);
  // The noted lead's length when `physical_key` starts with it and goes on past
  // it; 0 when no lead is noted or it does not match.
  size_t matched_len(ByteSpan physical_key) const;

 private:
  static constexpr size_t kRoom = 64;
  std::array<uint8_t, kRoom> bytes_{};
  size_t len_ = 0;
};

// The parts of stored row `row` when its layout is sound, its key and version
// are `expected`'s, and that physical key has `lead`'s lead and a sound escaped
// user key after it; none otherwise (the caller then decodes the row in full).
std::optional<StoredRowParts> row_parts_after_lead(const StorageRowExpectation& expected, ByteSpan row,
                                                   const CheckedKeyLead& lead);

}  // namespace morvex::storage::format::table
