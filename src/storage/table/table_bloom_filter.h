// TableBloomFilter: the per-table bloom filter over encoded physical keys (an
// internal key without its 8 version bytes), so every version of a key sets
// the same bits and a point lookup probes with the physical key alone. Probe
// j of a key is FNV-1a 64 started from the offset basis XOR j, plus
// j * 0x9e3779b97f4a7c15, modulo the bit count. Building and probing share
// that rule exactly, so a filter written by one process answers in another.
// The filter frame's bytes belong to the table file format; this holds the
// four fields that frame carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "storage/table/exact_modulus.h"
#include "storage/table/table_error.h"
#include "storage/table/table_row.h"
#include "storage/table/table_row_list.h"

namespace morvex::storage::table {

inline constexpr uint64_t kFnv1a64OffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr uint64_t kFnv1a64Prime = 0x100000001b3ULL;

// FNV-1a 64 of `bytes` from the given start value (the offset basis by default).
uint64_t fnv1a64(std::span<const uint8_t> bytes, uint64_t start = kFnv1a64OffsetBasis);

// Immutable once built; shared by readers on any thread without locking.
class TableBloomFilter {
 public:
  static constexpr uint8_t kMaxProbes = 30;
  static constexpr uint64_t kMaxBytes = 16'777'216;

  // Over the physical keys of `rows` (every row counts, versions included).
  // InvalidConfig "bits_per_key" for 0; InvalidRange "bloom_bits" when the
  // bit count overflows, "bloom_bytes" above 16 MiB of bits.
  static Result<TableBloomFilter, TableRuntimeError> build(TableRowSpan rows, size_t bits_per_key);
  // The filter `build` makes, fed its physical keys one at a time in their
  // order by a builder that reads each row once anyway: a flush encoding a
  // sealed memtable, whose rows no longer sit in cache, paid a second walk
  // over all of them for the filter alone. The count is known up front, as
  // the filter's size depends on it; each key must stay alive until the next
  // is added.
  class SortedBuild {
   public:
    // The errors of `build` for `count` keys.
    static Result<SortedBuild, TableRuntimeError> begin(size_t count, size_t bits_per_key);
    void add(std::span<const uint8_t> key);
    // The filter over the keys added; there must have been `count` of them.
    TableBloomFilter finish() &&;

   private:
    SortedBuild(uint64_t key_count, uint64_t filter_bits, uint8_t probes);
    bool hash(std::span<const uint8_t> key, uint64_t* out);

    std::vector<uint8_t> bits_;
    uint64_t filter_bits_ = 0;
    ExactModulus bit_modulus_;
    uint64_t key_count_ = 0;
    uint8_t probes_ = 1;
    // Saves m of lane i at m * probes_ + i: the lanes after m strides of the
    // key before, so a key resumes after the prefix it shares with it.
    std::vector<uint64_t> saves_;
    size_t saved_ = 1;  // saves 0 .. saved_ - 1 are valid
    std::span<const uint8_t> previous_;
    bool has_previous_ = false;
  };

  // The same over already extracted physical keys (views, not copies).
  static Result<TableBloomFilter, TableRuntimeError> build_from_physical_keys(
      std::span<const std::span<const uint8_t>> keys, size_t bits_per_key);
  // The same over keys packed back to back in `packed`, key i ending at
  // `ends[i]` (ascending): a builder that gathers keys row by row hands them
  // over as it holds them, without a view per key.
  static Result<TableBloomFilter, TableRuntimeError> build_from_packed_physical_keys(std::span<const uint8_t> packed,
                                                                                     std::span<const uint64_t> ends,
                                                                                     size_t bits_per_key);

  // A filter decoded from a table's filter frame. The frame decoder has
  // checked the length rule; a filter whose bits are shorter than
  // `filter_bits` still answers safely (it excludes nothing).
  static TableBloomFilter from_parts(std::vector<uint8_t> bits, uint64_t filter_bits, uint64_t key_count,
                                     uint8_t filter_probes);

  // False only when no filtered row can have this physical key.
  bool might_contain(std::span<const uint8_t> physical_key) const;
  // The same for the lookup's physical key, with the probe hashes the lookup
  // keeps for every table it probes.
  bool might_contain(TablePreparedPointLookup& lookup) const;

  const std::vector<uint8_t>& bits() const { return bits_; }
  uint64_t filter_bits() const { return filter_bits_; }
  uint64_t key_count() const { return key_count_; }
  uint8_t filter_probes() const { return filter_probes_; }

  bool operator==(const TableBloomFilter&) const = default;

  // The table-independent hash of probes first, first + 1, ... of `key` into
  // `out` (one per element); a probe's bit position is its hash modulo the
  // filter's bit count. All are computed in one pass over the key; from probe
  // 0 on, a short key resumes from the lanes its thread kept after the part it
  // shares with the last key that thread hashed (the hashes are the same).
  static void probe_hashes(std::span<const uint8_t> key, uint32_t first, std::span<uint64_t> out);
  // Bit position of probe `probe` of `key` among `filter_bits` (nonzero) bits.
  static uint64_t probe_position(std::span<const uint8_t> key, uint32_t probe, uint64_t filter_bits);
  // Probes per key for a bits-per-key setting: ceil(0.693 * bits), 1 to 30.
  static uint8_t probes_for_bits_per_key(size_t bits_per_key);

 private:
  // The answer when no probe needs testing (no keys, or a filter that cannot
  // exclude anything); none when the probes decide.
  std::optional<bool> answer_without_probes() const;
  template <typename KeyAt>
  static Result<TableBloomFilter, TableRuntimeError> build_over(size_t count, KeyAt key_at, size_t bits_per_key);
  bool bit_is_set(uint64_t bit) const { return (bits_[bit / 8] & (1u << (bit % 8))) != 0; }

  TableBloomFilter(std::vector<uint8_t> bits, uint64_t filter_bits, uint64_t key_count, uint8_t filter_probes)
      : bits_(std::move(bits)),
        filter_bits_(filter_bits),
        bit_modulus_(filter_bits),
        key_count_(key_count),
        filter_probes_(filter_probes) {}

  std::vector<uint8_t> bits_;
  uint64_t filter_bits_ = 0;
  // Reduces probe hashes modulo filter_bits_ without a division per probe.
  ExactModulus bit_modulus_;
  uint64_t key_count_ = 0;
  uint8_t filter_probes_ = 1;
};

}  // namespace morvex::storage::table
