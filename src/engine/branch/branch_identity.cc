/*
 * Turns the text of a branch name into the ids for its catalog entry and its rows. The text is
 * matched against "default", then read as UUID text, and otherwise hashed, so every text gets an
 * identity and validation is left to the callers. No state is held: equal text gives equal ids.
 */
#include "engine/branch/branch_identity.h"

#include <openssl/evp.h>

#include <string>

#include "core/result.h"

#include "engine/branch/branch_name.h"

namespace morvex::engine::branch {

namespace {

core::BranchId filled(uint8_t byte) {
  core::BranchId::Bytes bytes{};
  bytes.fill(byte);
  return core::BranchId(bytes);
}

std::optional<uint8_t> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::optional<core::BranchId::Bytes> parse_hex32(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  core::BranchId::Bytes bytes{};
  for (size_t i = 0; i < 16; ++i) {
    auto high = hex_value(digits[2 * i]);
    auto low = hex_value(digits[2 * i + 1]);
    if (!high || !low) return std::nullopt;
    // The first digit is the high half: "6b" gives 6 << 4 | 11 = 0x6b.
    bytes[i] = static_cast<uint8_t>(*high << 4 | *low);
  }
  return bytes;
}

std::optional<core::BranchId::Bytes> parse_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    bool hyphen_slot = i == 8 || i == 13 || i == 18 || i == 23;
    // Refuses both a missing hyphen in one of the four slots and a stray one elsewhere, so exactly
    // 32 characters reach parse_hex32.
    if (hyphen_slot != (text[i] == '-')) return std::nullopt;
    if (!hyphen_slot) digits.push_back(text[i]);
  }
  return parse_hex32(digits);
}

// 6ba7b810-9dad-11d1-80b4-00c04fd430c8
constexpr core::BranchId::Bytes kDnsNamespace = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                                 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

}  // namespace

core::BranchId control_storage_branch_id() { return filled(0xF0); }
core::BranchId default_storage_branch_id() { return filled(0x01); }

std::optional<core::BranchId::Bytes> parse_uuid_text(std::string_view text) {
  switch (text.size()) {
    case 32: return parse_hex32(text);
    case 36: return parse_hyphenated(text);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_hyphenated(text.substr(1, 36));
    case 45:
      // The prefix is matched in lower case only; text starting "URN:UUID:" is not UUID text and
      // branch_identity_for_text hashes it as a plain name.
      if (!text.starts_with("urn:uuid:")) return std::nullopt;
      return parse_hyphenated(text.substr(9));
    default: return std::nullopt;
  }
}

core::BranchId uuid_v5_dns(std::string_view name) {
  std::string input(kDnsNamespace.begin(), kDnsNamespace.end());
  input.append(name);
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  int ok = EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
  MORVEX_CHECK(ok == 1 && length == 20, "sha-1 digest failed");
  core::BranchId::Bytes bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = digest[i];
  // Bytes 6 and 8 take the version and variant bits, keeping the rest of the hash: 0xA7 becomes
  // 0x57, and 0xE4 becomes 0xA4.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x50);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return core::BranchId(bytes);
}

BranchIdentity branch_identity_for_text(std::string_view text) {
  if (text == "default") return {core::BranchId{}, default_storage_branch_id()};
  auto parsed = parse_uuid_text(text);
  core::BranchId branch_id = parsed ? core::BranchId(*parsed) : uuid_v5_dns(text);
  // An all-zero UUID shares the storage branch of "default"; validate_branch_name refuses such
  // text.
  core::BranchId storage_id = branch_id == core::BranchId{} ? default_storage_branch_id() : branch_id;
  return {branch_id, storage_id};
}

BranchIdentity branch_identity_for_name(const BranchName& name) { return branch_identity_for_text(name.as_str()); }

}  // namespace morvex::engine::branch
