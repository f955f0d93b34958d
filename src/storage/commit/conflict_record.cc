/*
 * Builds conflict records and their texts. A conflict is made from a physical key by copying its
 * branch and storage space and reducing the rest to a hash and a length. The hash state lives only
 * for one fingerprint call, and the result depends on the order in which the key's parts are fed
 * in.
 */
#include "storage/commit/conflict_record.h"

#include "core/enum_names.h"
#include "core/fnv1a.h"

namespace morvex::storage::commit {

namespace {

// Running FNV-1a state: each byte is XORed in before the multiplication, and the unsigned product
// wraps modulo 2^64.
struct Fnv1a {
  uint64_t state = core::kFnv1a64OffsetBasis;
  void byte(uint8_t b) {
    state ^= b;
    state *= core::kFnv1a64Prime;
  }
  void u64_le(uint64_t v) {
    // Shifting takes the lowest byte first whatever the host's byte order: 0x0102 feeds 02, 01 and
    // then six zero bytes.
    for (int i = 0; i < 8; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  template <class Range>
  void bytes(const Range& range) {
    for (auto b : range) byte(static_cast<uint8_t>(b));
  }
};

}  // namespace

std::string observed_version_display(const CommitObservedVersion& observed) {
  if (observed.is_missing()) return "missing";
  return "present(" + core::to_string(observed.version()) + ")";
}

std::string debug_string(const CommitObservedVersion& observed) {
  if (observed.is_missing()) return "Missing";
  return "Present(" + core::to_string(observed.version()) + ")";
}

constexpr core::EnumName<CommitConflictKind> kCommitConflictKindNames[] = {
    {CommitConflictKind::ReadSet, "ReadSet"},
    {CommitConflictKind::Cas, "Cas"},
};
std::string_view name(CommitConflictKind kind) { return core::enum_name(kCommitConflictKindNames, kind, "Unknown"); }

uint64_t commit_key_fingerprint(const PhysicalKey& key) {
  Fnv1a h;
  const auto& branch = key.branch_id().bytes();
  h.u64_le(branch.size());
  h.bytes(branch);
  h.byte(key.storage_space().get());
  // The length prefixes keep the boundary between parts in the hash input: space "ab" with key "c"
  // and space "a" with key "bc" would otherwise feed the same bytes.
  h.u64_le(key.space().size());
  h.bytes(key.space());
  h.u64_le(key.user_key().size());
  h.bytes(key.user_key());
  return h.state;
}

CommitConflict CommitConflict::create(CommitConflictKind kind, const PhysicalKey& key, CommitObservedVersion expected,
                                      CommitObservedVersion actual) {
  CommitConflict c;
  c.kind = kind;
  c.branch_id = key.branch_id();
  c.storage_space_id = key.storage_space().get();
  // Two different keys can share a fingerprint, so equal conflict records do not prove that the
  // keys were equal.
  c.key_fingerprint = commit_key_fingerprint(key);
  c.user_key_len = key.user_key().size();
  c.expected = expected;
  c.actual = actual;
  return c;
}

std::string debug_string(const CommitConflict& c) {
  return "CommitConflict { kind: " + std::string(name(c.kind)) + ", branch_id: " + core::debug_string(c.branch_id) +
         ", storage_space_id: " + std::to_string(c.storage_space_id) +
         ", key_fingerprint: " + std::to_string(c.key_fingerprint) + ", user_key_len: " +
         std::to_string(c.user_key_len) + ", expected: " + debug_string(c.expected) +
         ", actual: " + debug_string(c.actual) + " }";
}

}  // namespace morvex::storage::commit
