/*
 * Keeps an inverted index from each scalar metadata member to the slots that hold it, and answers
 * equality filters from it. Two structures mirror each other: a posting lists slots, and a slot's
 * record says which postings list it and at what position. Whatever changes one must change the
 * other and the byte estimate in the same step. A filter is first resolved to posting numbers,
 * then the shortest posting is walked and each slot is tested against the rest through its record.
 */
#include "engine/data/vector/vector_metadata_postings.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/result.h"

namespace morvex::engine::data::vector {

namespace {

// Per posting beyond its key: the map node, its bucket and the posting itself.
constexpr uint64_t kPostingOverheadBytes = 112;
// Per listed member: the slot in the posting and the slot's record of it.
constexpr uint64_t kPostingEntryBytes = sizeof(uint32_t) + 8;
constexpr uint64_t kPostingSlotBytes = 24;

// A posting key is the field, a 0x00 (which no field name holds), a kind
// byte and the value's bytes, so no two (field, value) pairs share one.
std::string posting_key_prefix(const std::string& field, char kind) {
  std::string key;
  // The 0x00, the kind byte and the 8 bytes of a number; a string value may grow the key further.
  key.reserve(field.size() + 2 + 8);
  key.append(field);
  key.push_back('\0');
  key.push_back(kind);
  return key;
}

std::string posting_number_key(const std::string& field, double number) {
  std::string key = posting_key_prefix(field, 'n');
  // The bytes keep the machine's own order, which works because stored members and filter
  // conditions both build their number keys here.
  const uint64_t bits = std::bit_cast<uint64_t>(number);
  char bytes[sizeof bits];
  std::memcpy(bytes, &bits, sizeof bits);
  key.append(bytes, sizeof bytes);
  return key;
}

// The posting a member is listed under; none for an array or an object.
std::optional<std::string> posting_member_key(const std::string& field, const nlohmann::json& member) {
  switch (member.type()) {
    case nlohmann::json::value_t::null:
      return posting_key_prefix(field, 'z');
    case nlohmann::json::value_t::boolean:
      return posting_key_prefix(field, member.get_ref<const bool&>() ? 't' : 'f');
    // Integers become the nearest double, as the filter converts them.
    case nlohmann::json::value_t::number_unsigned:
      // Rounding can merge integers: 9007199254740993 becomes 9007199254740992.0 and shares that
      // number's posting.
      return posting_number_key(field, static_cast<double>(member.get_ref<const uint64_t&>()));
    case nlohmann::json::value_t::number_integer:
      return posting_number_key(field, static_cast<double>(member.get_ref<const int64_t&>()));
    case nlohmann::json::value_t::number_float:
      return posting_number_key(field, member.get_ref<const double&>());
    case nlohmann::json::value_t::string: {
      std::string key = posting_key_prefix(field, 's');
      key.append(member.get_ref<const std::string&>());
      return key;
    }
    default:
      return std::nullopt;
  }
}

// Must produce the same bytes as posting_member_key for an equal value, kind letters included;
// otherwise the lookup in resolve() misses and the filter admits nothing.
std::string posting_condition_key(const VectorFilterCondition& condition) {
  const VectorScalar& value = condition.value();
  if (std::holds_alternative<std::monostate>(value)) return posting_key_prefix(condition.field(), 'z');
  if (const bool* flag = std::get_if<bool>(&value)) return posting_key_prefix(condition.field(), *flag ? 't' : 'f');
  if (const double* number = std::get_if<double>(&value)) return posting_number_key(condition.field(), *number);
  std::string key = posting_key_prefix(condition.field(), 's');
  key.append(std::get<std::string>(value));
  return key;
}

}  // namespace

VectorMetadataPostings::VectorMetadataPostings(const VectorMetadataPostings& other)
    : posting_of_key_(other.posting_of_key_),
      postings_(other.postings_),
      free_postings_(other.free_postings_),
      slot_refs_(other.slot_refs_),
      bytes_(other.bytes_) {
  // The copied postings still point at the other map's keys.
  for (const auto& [key, posting] : posting_of_key_) postings_[posting].key = &key;
}

// Expects the slot to have a record already and not to be listed under this key. assign() ensures
// both: it appends or clears the record first, and one object's field names are distinct.
void VectorMetadataPostings::list_slot(uint32_t slot, const std::string& key) {
  auto [found, added] = posting_of_key_.try_emplace(key, 0);
  if (added) {
    uint32_t number = 0;
    if (!free_postings_.empty()) {
      // Numbers are reused rather than postings_ shrunk or renumbered, so those stored in the map
      // and in slot records stay valid.
      number = free_postings_.back();
      free_postings_.pop_back();
    } else {
      MORVEX_CHECK(postings_.size() < UINT32_MAX, "vector metadata postings hold fewer than 2^32 postings");
      number = static_cast<uint32_t>(postings_.size());
      postings_.emplace_back();
    }
    found->second = number;
    postings_[number].key = &found->first;
    bytes_ += kPostingOverheadBytes + key.size();
  }
  // Taken only after the possible emplace_back above, which may reallocate postings_.
  Posting& posting = postings_[found->second];
  // The size before the push is the new entry's position, so the record has to be written first.
  slot_refs_[slot].push_back(PostingRef{found->second, static_cast<uint32_t>(posting.slots.size())});
  posting.slots.push_back(slot);
  bytes_ += kPostingEntryBytes;
}

// Removes the slot from each of its postings by moving the last entry into the gap. With slots {4,
// 7, 9}, clearing 4 gives {9, 7}, and slot 9's recorded position for that posting changes from 2
// to 0.
void VectorMetadataPostings::clear_slot(uint32_t slot) {
  for (const PostingRef& ref : slot_refs_[slot]) {
    Posting& posting = postings_[ref.posting];
    const uint32_t moved = posting.slots.back();
    posting.slots[ref.position] = moved;
    posting.slots.pop_back();
    bytes_ -= kPostingEntryBytes;
    // When the slot was itself the last entry, nothing moved and no other record needs correcting.
    if (moved != slot) {
      for (PostingRef& other : slot_refs_[moved]) {
        if (other.posting == ref.posting) other.position = ref.position;
      }
    }
    if (posting.slots.empty()) {
      // The key's size is read before the erase, which destroys the string that `key` points to.
      bytes_ -= kPostingOverheadBytes + posting.key->size();
      posting_of_key_.erase(*posting.key);
      posting.key = nullptr;
      // Release the list's memory too: an emptied posting may wait long for reuse.
      std::vector<uint32_t>().swap(posting.slots);
      free_postings_.push_back(ref.posting);
    }
  }
  slot_refs_[slot].clear();
}

void VectorMetadataPostings::assign(uint32_t slot, const std::optional<VectorMetadata>& metadata) {
  MORVEX_CHECK(slot <= slot_refs_.size(), "vector metadata postings take slots in order");
  if (slot == slot_refs_.size()) {
    // A slot without metadata gets an empty record too, so slot numbers and slots() stay in step.
    slot_refs_.emplace_back();
    bytes_ += kPostingSlotBytes;
  } else {
    clear_slot(slot);
  }
  // The slot then stays in no posting, so no filter with conditions admits it.
  if (!metadata) return;
  for (const auto& [field, member] : metadata->value().items()) {
    if (auto key = posting_member_key(field, member)) list_slot(slot, *key);
  }
}

void VectorMetadataPostings::erase_moving_last(uint32_t slot) {
  MORVEX_CHECK(slot < slot_refs_.size(), "vector metadata postings erase a held slot");
  // Must come before the renumbering below: clearing may shift the last slot's entries and rewrite
  // the positions read there.
  clear_slot(slot);
  const uint32_t last = static_cast<uint32_t>(slot_refs_.size() - 1);
  if (slot != last) {
    // Only the number stored in each entry changes, not its position, so the record can move
    // whole. Erasing slot 1 of 5 turns every entry 4 into 1.
    for (const PostingRef& ref : slot_refs_[last]) postings_[ref.posting].slots[ref.position] = slot;
    slot_refs_[slot] = std::move(slot_refs_[last]);
  }
  slot_refs_.pop_back();
  bytes_ -= kPostingSlotBytes;
}

// The result holds posting numbers, so it is good only until the postings next change.
VectorMetadataPostings::Resolved VectorMetadataPostings::resolve(const VectorFilter& filter) const {
  Resolved resolved;
  resolved.postings.reserve(filter.conditions.size());
  for (const VectorFilterCondition& condition : filter.conditions) {
    auto found = posting_of_key_.find(posting_condition_key(condition));
    // Conditions must all hold, so one value without a posting settles the answer. Emptied
    // postings leave the map, so a posting found here lists at least one slot.
    if (found == posting_of_key_.end()) return Resolved{true, {}};
    if (std::find(resolved.postings.begin(), resolved.postings.end(), found->second) == resolved.postings.end())
      resolved.postings.push_back(found->second);
  }
  if (!resolved.postings.empty()) {
    // Only the front place matters: lengths 900, 12, 40 become 12, 900, 40.
    std::iter_swap(resolved.postings.begin(),
                   std::min_element(resolved.postings.begin(), resolved.postings.end(), [this](uint32_t a, uint32_t b) {
                     return postings_[a].slots.size() < postings_[b].slots.size();
                   }));
  }
  return resolved;
}

// With no resolved postings this returns true, even when `none` is set, so callers test that flag
// first.
bool VectorMetadataPostings::holds(uint32_t slot, const Resolved& resolved) const {
  // A slot's record is as short as its metadata's scalar members.
  const std::vector<PostingRef>& refs = slot_refs_[slot];
  return std::all_of(resolved.postings.begin(), resolved.postings.end(), [&refs](uint32_t posting) {
    return std::any_of(refs.begin(), refs.end(), [posting](const PostingRef& ref) { return ref.posting == posting; });
  });
}

VectorSlotAdmission VectorMetadataPostings::admit(const Resolved& resolved) const {
  // Tested before the empty list, since a `none` resolution has no postings either and would
  // otherwise admit everything.
  if (resolved.none) return VectorSlotAdmission::none();
  if (resolved.postings.empty()) return VectorSlotAdmission::all();
  // The shortest posting bounds the answer; each of its slots is checked
  // against the others through the slot's own short record.
  const bool alone = resolved.postings.size() == 1;
  // Rounded up to whole 64-bit words: 130 slots need 3.
  VectorSlotAdmission admitted{VectorSlotAdmission::Reach::Some, std::vector<uint64_t>((slots() + 63) / 64, 0), 0};
  for (const uint32_t slot : postings_[resolved.postings.front()].slots) {
    if (!alone && !holds(slot, resolved)) continue;
    // Slot 70 sets bit 6 of word 1.
    admitted.bits[slot / 64] |= uint64_t{1} << (slot % 64);
    ++admitted.count;
  }
  if (admitted.count == 0) return VectorSlotAdmission::none();
  // A partial bitmap is returned only when some slots, but not all, are admitted.
  if (admitted.count == slots()) return VectorSlotAdmission::all();
  return admitted;
}

}  // namespace morvex::engine::data::vector
