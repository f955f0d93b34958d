// Building and probing table bloom filters.
#include "storage/table/table_bloom_filter.h"

#include <algorithm>
#include <utility>

#include "core/saturating.h"

namespace morvex::storage::table {

static_assert(TablePreparedPointLookup::kMaxBloomProbes == TableBloomFilter::kMaxProbes);

namespace {

constexpr uint64_t kProbeSpread = 0x9e3779b97f4a7c15ULL;

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// The hashes of probes first .. first + sizeof...(I) - 1 in one pass over the
// key. With the lane count fixed at compile time the lanes live in registers
// and their multiplies overlap; walked through a span of runtime length, every
// byte loaded and stored each lane and paid the loop's bookkeeping, which made
// the filter a quarter of a flush.
template <size_t... I>
void fnv1a64_lanes(std::span<const uint8_t> key, uint64_t first, uint64_t* out, std::index_sequence<I...>) {
  uint64_t h[] = {(kFnv1a64OffsetBasis ^ (first + I))...};
  for (const uint8_t b : key) ((h[I] = (h[I] ^ b) * kFnv1a64Prime), ...);
  ((out[I] = h[I] + (first + I) * kProbeSpread), ...);
}

constexpr size_t kLanesPerPass = 8;

template <size_t N>
void fnv1a64_pass(std::span<const uint8_t> key, uint64_t first, uint64_t* out) {
  fnv1a64_lanes(key, first, out, std::make_index_sequence<N>());
}

// The pass for the probes left over after the full passes, by their count.
using LanesPass = void (*)(std::span<const uint8_t>, uint64_t, uint64_t*);
constexpr LanesPass kRemainderLanes[kLanesPerPass] = {nullptr,          &fnv1a64_pass<1>, &fnv1a64_pass<2>,
                                                      &fnv1a64_pass<3>, &fnv1a64_pass<4>, &fnv1a64_pass<5>,
                                                      &fnv1a64_pass<6>, &fnv1a64_pass<7>};

}  // namespace

uint64_t fnv1a64(std::span<const uint8_t> bytes, uint64_t start) {
  uint64_t h = start;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= kFnv1a64Prime;
  }
  return h;
}

uint64_t TableBloomFilter::probe_position(std::span<const uint8_t> key, uint32_t probe, uint64_t filter_bits) {
  const uint64_t h = fnv1a64(key, kFnv1a64OffsetBasis ^ probe) + uint64_t{probe} * kProbeSpread;
  return h % filter_bits;
}

void TableBloomFilter::probe_hashes(std::span<const uint8_t> key, uint32_t first, std::span<uint64_t> out) {
  // Probe counts past a pass's lanes take several passes over the key.
  uint64_t probe = first;
  size_t done = 0;
  for (; out.size() - done >= kLanesPerPass; done += kLanesPerPass, probe += kLanesPerPass) {
    fnv1a64_pass<kLanesPerPass>(key, probe, out.data() + done);
  }
  if (const size_t left = out.size() - done; left != 0) kRemainderLanes[left](key, probe, out.data() + done);
}

uint8_t TableBloomFilter::probes_for_bits_per_key(size_t bits_per_key) {
  const uint64_t scaled = core::saturating_add(saturating_mul(693, bits_per_key), 999) / 1000;
  return static_cast<uint8_t>(std::clamp<uint64_t>(scaled, 1, kMaxProbes));
}

Result<TableBloomFilter, TableRuntimeError> TableBloomFilter::build(std::span<const TableRow> rows,
                                                                    size_t bits_per_key) {
  std::vector<std::span<const uint8_t>> keys;
  keys.reserve(rows.size());
  for (const TableRow& row : rows) {
    std::span<const uint8_t> internal = row.internal_key().span();
    keys.push_back(internal.size() > 8 ? internal.first(internal.size() - 8) : std::span<const uint8_t>());
  }
  return build_from_physical_keys(keys, bits_per_key);
}

Result<TableBloomFilter, TableRuntimeError> TableBloomFilter::build_from_physical_keys(
    std::span<const std::span<const uint8_t>> keys, size_t bits_per_key) {
  if (bits_per_key == 0) return std::unexpected(TableRuntimeError::invalid_config("bits_per_key", "must be nonzero"));
  if (keys.empty()) return TableBloomFilter({}, 0, 0, 1);

  const uint64_t n = keys.size();
  uint64_t total;
  if (__builtin_mul_overflow(n, uint64_t{bits_per_key}, &total)) {
    return std::unexpected(TableRuntimeError::invalid_range("bloom_bits"));
  }
  const uint64_t filter_bits = std::max<uint64_t>(total, 8);
  const uint64_t byte_len = filter_bits / 8 + (filter_bits % 8 != 0 ? 1 : 0);
  if (byte_len > kMaxBytes) return std::unexpected(TableRuntimeError::invalid_range("bloom_bytes"));
  const uint8_t probes = probes_for_bits_per_key(bits_per_key);

  std::vector<uint8_t> bits(byte_len, 0);
  // Every probe of a key comes from one pass over it; a key repeating the one
  // before it (versions of one key side by side) sets the same bits again, so
  // it is skipped.
  uint64_t hashes[kMaxProbes];
  const std::span<uint64_t> probe_span(hashes, probes);
  std::optional<std::span<const uint8_t>> previous;
  for (std::span<const uint8_t> key : keys) {
    if (previous.has_value() && std::ranges::equal(*previous, key)) continue;
    previous = key;
    probe_hashes(key, 0, probe_span);
    for (const uint64_t hash : probe_span) {
      const uint64_t bit = hash % filter_bits;
      bits[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
  return TableBloomFilter(std::move(bits), filter_bits, n, probes);
}

TableBloomFilter TableBloomFilter::from_parts(std::vector<uint8_t> bits, uint64_t filter_bits, uint64_t key_count,
                                              uint8_t filter_probes) {
  return TableBloomFilter(std::move(bits), filter_bits, key_count, filter_probes);
}

std::optional<bool> TableBloomFilter::answer_without_probes() const {
  if (key_count_ == 0) return false;
  if (bits_.empty() || filter_bits_ == 0 || filter_probes_ == 0) return true;
  // Bits shorter than the bit count would put probes out of range: such a
  // filter cannot exclude anything, so it must not answer false.
  if (filter_bits_ > uint64_t{bits_.size()} * 8) return true;
  return std::nullopt;
}

bool TableBloomFilter::might_contain(std::span<const uint8_t> physical_key) const {
  if (const std::optional<bool> answer = answer_without_probes()) return *answer;
  for (uint32_t j = 0; j < filter_probes_; ++j) {
    if (!bit_is_set(probe_position(physical_key, j, filter_bits_))) return false;
  }
  return true;
}

bool TableBloomFilter::might_contain(TablePreparedPointLookup& lookup) const {
  if (filter_probes_ > TablePreparedPointLookup::kMaxBloomProbes) return might_contain(lookup.physical_key_bytes());
  if (const std::optional<bool> answer = answer_without_probes()) return *answer;
  for (uint64_t hash : lookup.bloom_probe_hashes(filter_probes_)) {
    if (!bit_is_set(hash % filter_bits_)) return false;
  }
  return true;
}

}  // namespace morvex::storage::table
