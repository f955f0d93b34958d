// Building and probing table bloom filters.
#include "storage/table/table_bloom_filter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "core/saturating.h"
#include "storage/format/byte_codec.h"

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

// Keys arrive sorted, and neighbours in a table share long prefixes: the
// branch, the space and often most of the user key. FNV-1a reads a key from
// the left, so every lane's state after a shared prefix is the same for both
// keys. The lanes are saved every kResumeStride bytes of a key, and the next
// key starts from the last save inside the prefix it shares with the key
// before it; only its own tail is hashed. The hashes are those of a pass from
// the first byte, whatever the order of the keys (unsorted keys share less).
constexpr size_t kResumeStride = 8;
// Saves cover a key's first kResumeSaves strides (512 bytes); past them the
// rest of a key is hashed in full each time.
constexpr size_t kResumeSaves = 64;

// Lanes of one pass (probes first .. first + sizeof...(I) - 1) from the saved
// state at `from` to the end of `key`, saving each stride on the way. `saves`
// holds save m of lane i at m * save_width + i.
template <size_t... I>
void resume_lanes(std::span<const uint8_t> key, size_t from, uint64_t first, uint64_t* saves, size_t save_width,
                  uint64_t* out, std::index_sequence<I...>) {
  uint64_t h[] = {saves[from * save_width + I]...};
  const uint8_t* p = key.data() + from * kResumeStride;
  const uint8_t* const end = key.data() + key.size();
  for (size_t m = from + 1; end - p >= static_cast<ptrdiff_t>(kResumeStride); ++m, p += kResumeStride) {
#pragma GCC unroll 8
    for (size_t b = 0; b < kResumeStride; ++b) {
      const uint8_t c = p[b];
      ((h[I] = (h[I] ^ c) * kFnv1a64Prime), ...);
    }
    if (m < kResumeSaves) ((saves[m * save_width + I] = h[I]), ...);
  }
  for (; p != end; ++p) ((h[I] = (h[I] ^ *p) * kFnv1a64Prime), ...);
  ((out[I] = h[I] + (first + I) * kProbeSpread), ...);
}

using ResumePass = void (*)(std::span<const uint8_t>, size_t, uint64_t, uint64_t*, size_t, uint64_t*);

template <size_t N>
void resume_pass(std::span<const uint8_t> key, size_t from, uint64_t first, uint64_t* saves, size_t save_width,
                 uint64_t* out) {
  resume_lanes(key, from, first, saves, save_width, out, std::make_index_sequence<N>());
}

constexpr ResumePass kResumePasses[kLanesPerPass + 1] = {nullptr,         &resume_pass<1>, &resume_pass<2>,
                                                         &resume_pass<3>, &resume_pass<4>, &resume_pass<5>,
                                                         &resume_pass<6>, &resume_pass<7>, &resume_pass<8>};

// How many leading bytes `a` and `b` share, a word at a time.
size_t shared_prefix(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  for (; n - i >= 8; i += 8) {
    const uint64_t x = format::load_u64_le(a.data() + i) ^ format::load_u64_le(b.data() + i);
    if (x != 0) return i + static_cast<size_t>(std::countr_zero(x)) / 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Point reads hash one key at a time, and the keys one thread reads share the
// branch, the space and the storage space, often the start of the user key
// too. Each thread keeps the lanes after every stride of the last key it
// hashed, and the next key starts from the last save inside the prefix the
// two share, as the sorted build does; the hashes stay those of a pass from
// the first byte. Fixed in size and trivially destroyed, so a thread's copy
// costs no set-up and no exit hook.
class RecentKeyProbeHasher {
 public:
  // Longer keys are hashed from their first byte; they are rare, and the
  // copy kept of the last key stays small.
  static constexpr size_t kMaxKeyBytes = 128;

  // Whether `key` is short enough to be hashed here.
  static bool takes(std::span<const uint8_t> key) { return key.size() <= kMaxKeyBytes; }

  // Probes 0 .. out.size() - 1 of `key` (at most kMaxKeyBytes bytes).
  void hash(std::span<const uint8_t> key, std::span<uint64_t> out) {
    const size_t probes = out.size();
    if (probes != probes_) {
      // Saves hold one lane per probe: another probe count starts afresh.
      for (size_t j = 0; j < probes; ++j) saves_[j] = kFnv1a64OffsetBasis ^ j;
      probes_ = probes;
      saved_ = 1;
      previous_size_ = 0;
    }
    const size_t shared = shared_prefix(std::span<const uint8_t>(previous_, previous_size_), key);
    const size_t from = std::min(shared / kResumeStride, saved_ - 1);
    for (size_t done = 0; done < probes; done += kLanesPerPass) {
      const size_t lanes = std::min<size_t>(kLanesPerPass, probes - done);
      kResumePasses[lanes](key, from, done, saves_ + done, probes, out.data() + done);
    }
    saved_ = key.size() / kResumeStride + 1;
    if (!key.empty()) std::memcpy(previous_, key.data(), key.size());
    previous_size_ = key.size();
  }

 private:
  static constexpr size_t kSaves = kMaxKeyBytes / kResumeStride + 1;
  static_assert(kSaves <= kResumeSaves, "every stride of a kept key is saved");

  // Save m of lane i at m * probes_ + i: the lanes after m strides of the last key.
  uint64_t saves_[kSaves * TableBloomFilter::kMaxProbes] = {};
  uint8_t previous_[kMaxKeyBytes] = {};
  size_t previous_size_ = 0;
  size_t probes_ = 0;  // 0: nothing saved yet
  size_t saved_ = 1;   // saves 0 .. saved_ - 1 are valid
};

constinit thread_local RecentKeyProbeHasher recent_key_hasher;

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
  if (first == 0 && !out.empty() && RecentKeyProbeHasher::takes(key)) {
    recent_key_hasher.hash(key, out);
    return;
  }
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

Result<TableBloomFilter, TableRuntimeError> TableBloomFilter::build(TableRowSpan rows,
                                                                    size_t bits_per_key) {
  // Each key is read where its row holds it: a view gathered per row first
  // cost a pass and a buffer as large as the row count.
  const auto key_at = [rows](size_t i) {
    const std::span<const uint8_t> internal = rows[i].internal_key().span();
    return internal.size() > 8 ? internal.first(internal.size() - 8) : std::span<const uint8_t>();
  };
  return build_over(rows.size(), key_at, bits_per_key);
}

// The build over `count` keys, the i-th given by `key_at(i)`: one rule for
// every way a builder holds its keys.
template <typename KeyAt>
Result<TableBloomFilter, TableRuntimeError> TableBloomFilter::build_over(size_t count, KeyAt key_at,
                                                                         size_t bits_per_key) {
  MORVEX_ASSIGN_OR_RETURN(SortedBuild build, SortedBuild::begin(count, bits_per_key));
  for (size_t i = 0; i < count; ++i) build.add(key_at(i));
  return std::move(build).finish();
}

Result<TableBloomFilter::SortedBuild, TableRuntimeError> TableBloomFilter::SortedBuild::begin(size_t count,
                                                                                              size_t bits_per_key) {
  if (bits_per_key == 0) return std::unexpected(TableRuntimeError::invalid_config("bits_per_key", "must be nonzero"));
  if (count == 0) return SortedBuild(0, 0, 1);
  const uint64_t n = count;
  uint64_t total;
  if (__builtin_mul_overflow(n, uint64_t{bits_per_key}, &total)) {
    return std::unexpected(TableRuntimeError::invalid_range("bloom_bits"));
  }
  const uint64_t filter_bits = std::max<uint64_t>(total, 8);
  const uint64_t byte_len = filter_bits / 8 + (filter_bits % 8 != 0 ? 1 : 0);
  if (byte_len > kMaxBytes) return std::unexpected(TableRuntimeError::invalid_range("bloom_bytes"));
  return SortedBuild(n, filter_bits, probes_for_bits_per_key(bits_per_key));
}

TableBloomFilter::SortedBuild::SortedBuild(uint64_t key_count, uint64_t filter_bits, uint8_t probes)
    : bits_(filter_bits / 8 + (filter_bits % 8 != 0 ? 1 : 0), 0),
      filter_bits_(filter_bits),
      bit_modulus_(filter_bits),
      key_count_(key_count),
      probes_(probes) {
  if (key_count == 0) return;
  saves_.resize(kResumeSaves * size_t{probes});
  for (uint32_t j = 0; j < probes; ++j) saves_[j] = kFnv1a64OffsetBasis ^ j;
}

void TableBloomFilter::SortedBuild::add(std::span<const uint8_t> key) {
  // A key repeating the one before it (versions of one key side by side) sets
  // the same bits again, so it is skipped.
  uint64_t hashes[kMaxProbes];
  if (!hash(key, hashes)) return;
  for (size_t j = 0; j < probes_; ++j) {
    const uint64_t bit = bit_modulus_.remainder(hashes[j]);
    bits_[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
}

// Each the same as TableBloomFilter::probe_hashes(key, 0, ...); false when
// `key` repeats the key before it, whose bits are set already.
bool TableBloomFilter::SortedBuild::hash(std::span<const uint8_t> key, uint64_t* out) {
  const size_t shared = shared_prefix(previous_, key);
  if (has_previous_ && shared == key.size() && shared == previous_.size()) return false;
  const size_t from = std::min(shared / kResumeStride, saved_ - 1);
  for (size_t done = 0; done < probes_; done += kLanesPerPass) {
    const size_t lanes = std::min<size_t>(kLanesPerPass, probes_ - done);
    kResumePasses[lanes](key, from, done, saves_.data() + done, probes_, out + done);
  }
  saved_ = std::min(key.size() / kResumeStride, kResumeSaves - 1) + 1;
  previous_ = key;
  has_previous_ = true;
  return true;
}

TableBloomFilter TableBloomFilter::SortedBuild::finish() && {
  if (key_count_ == 0) return TableBloomFilter({}, 0, 0, 1);
  return TableBloomFilter(std::move(bits_), filter_bits_, key_count_, probes_);
}

Result<TableBloomFilter, TableRuntimeError> TableBloomFilter::build_from_physical_keys(
    std::span<const std::span<const uint8_t>> keys, size_t bits_per_key) {
  return build_over(
      keys.size(), [keys](size_t i) { return keys[i]; }, bits_per_key);
}

Result<TableBloomFilter, TableRuntimeError> TableBloomFilter::build_from_packed_physical_keys(
    std::span<const uint8_t> packed, std::span<const uint64_t> ends, size_t bits_per_key) {
  // An end past the bytes or before the key ahead of it is a caller's bug;
  // clamped, it yields a short or empty key rather than a read out of bounds.
  const auto key_at = [packed, ends](size_t i) {
    const uint64_t end = std::min<uint64_t>(ends[i], packed.size());
    const uint64_t begin = std::min<uint64_t>(i == 0 ? 0 : ends[i - 1], end);
    return packed.subspan(begin, end - begin);
  };
  return build_over(ends.size(), key_at, bits_per_key);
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
    if (!bit_is_set(bit_modulus_.remainder(hash))) return false;
  }
  return true;
}

}  // namespace morvex::storage::table
