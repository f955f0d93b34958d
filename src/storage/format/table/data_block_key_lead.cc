// The lead a block walk remembers of its last fully checked physical key, and
// the row read that checks only what follows a matching lead.
#include "storage/format/table/data_block_key_lead.h"

#include <bit>
#include <cstring>

#include "storage/format/table/key_bytes.h"

namespace morvex::storage::format::table {

namespace {

// An encoded physical key: branch id (16 bytes), space name, 0, storage space
// byte, then the escaped user key (each 0 byte written 0 1, closed by 0 0).
constexpr size_t kLeadBranchBytes = 16;

// Whether `bytes[from, n)` is exactly one escaped user key: zero bytes only as
// 0 1 pairs until the closing 0 0, which ends the bytes. A word at a time, as
// most user keys hold no zero byte before their end.
bool is_escaped_user_key_tail(const uint8_t* bytes, size_t from, size_t n) {
  size_t i = from;
  while (true) {
    for (; n - i >= 8; i += 8) {
      const uint64_t word = load_u64_le(bytes + i);
      const uint64_t zeros = (word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL;
      if (zeros != 0) {
        i += static_cast<size_t>(std::countr_zero(zeros)) / 8;
        break;
      }
    }
    while (i < n && bytes[i] != 0) ++i;
    if (i + 1 >= n) return false;
    if (bytes[i + 1] == 0x00) return i + 2 == n;
    if (bytes[i + 1] != 0x01) return false;
    i += 2;
  }
}

}  // namespace

void CheckedKeyLead::note(ByteSpan physical_key) {
  len_ = 0;
  if (physical_key.size() <= kLeadBranchBytes) return;
  const void* end = std::memchr(physical_key.data() + kLeadBranchBytes, 0, physical_key.size() - kLeadBranchBytes);
  if (end == nullptr) return;
  // Through the space's terminator and the storage space byte after it.
  const size_t len = static_cast<size_t>(static_cast<const uint8_t*>(end) - physical_key.data()) + 2;
  if (len > kRoom || len > physical_key.size()) return;
  std::memcpy(bytes_.data(), physical_key.data(), len);
  len_ = len;
}

size_t CheckedKeyLead::matched_len(ByteSpan physical_key) const {
  if (len_ == 0 || physical_key.size() <= len_) return 0;
  return std::memcmp(physical_key.data(), bytes_.data(), len_) == 0 ? len_ : 0;
}

std::optional<StoredRowParts> row_parts_after_lead(const StorageRowExpectation& expected, ByteSpan row,
                                                   const CheckedKeyLead& lead) {
  const ByteSpan physical = expected.physical_key;
  const size_t lead_len = lead.matched_len(physical);
  if (lead_len == 0 || !is_escaped_user_key_tail(physical.data(), lead_len, physical.size())) return std::nullopt;
  return stored_row_parts_in_place(row, expected);
}

}  // namespace morvex::storage::format::table
