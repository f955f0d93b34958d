#include "engine/data/json/json_value.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json_parser.h"
#include "core/json/quick_text_reader.h"
#include "core/json/json_writer.h"
#include "core/result.h"
#include "engine/data/text_rules.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::json {

using diagnostics::EngineError;

namespace {

std::unexpected<EngineError> document_too_large() {
  return std::unexpected(EngineError::build(engine_codes::kInvalidArgumentJsonDocumentTooLarge,
                                            "JSON document exceeds the maximum encoded size"));
}

std::unexpected<EngineError> array_too_large() {
  return std::unexpected(EngineError::build(engine_codes::kInvalidArgumentJsonArrayTooLarge,
                                            "JSON document contains an oversized array"));
}

// Depth, then compact size, then the longest array; on success `encoded`
// holds the compact text the size was taken from.
diagnostics::EngineResult<void> check_json_limits(const nlohmann::json& value, std::string& encoded) {
  std::vector<std::pair<const nlohmann::json*, size_t>> stack;
  stack.reserve(1);
  stack.emplace_back(&value, 0);
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_array() && !node->is_object()) continue;
    if (depth >= kMaxJsonDepth)
      return std::unexpected(EngineError::build(engine_codes::kInvalidArgumentJsonDocumentTooDeep,
                                                "JSON document exceeds the maximum nesting depth"));
    for (const auto& child : *node) stack.emplace_back(&child, depth + 1);
  }
  // The compact writer turns NaN and infinities into null and writes a byte
  // that is no UTF-8 as the text \xhh: a document holding such text would
  // not read back as itself, so it is refused here, on every road to storage.
  if (!core::json::strings_are_utf8(value))
    return std::unexpected(EngineError::build(engine_codes::kInvalidArgumentJsonValue,
                                              "JSON value cannot be serialized: a string or member name is not "
                                              "valid UTF-8"));
  encoded.reserve(128);
  core::json::JsonWriter(encoded).value_tree(value);
  if (encoded.size() > kMaxJsonEncodedBytes) return document_too_large();
  if (max_array_size(value) > kMaxJsonArrayElements) return array_too_large();
  return {};
}

// True when no byte of `text` needs a closer look before it is written as
// it stands: no control character, quotation mark, reverse solidus or byte
// of a multi-byte character. Eight bytes at a time.
bool plain_ascii(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  for (; end - at >= 8; at += 8) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if (core::json::quick::quick_word_needs_look(word)) return false;
  }
  for (; at != end; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80) return false;
  }
  return true;
}

// The first eight bytes of a key, zero-padded, as one number whose order is
// the keys' byte order wherever two of them differ (equal ones leave the
// keys themselves to decide).
uint64_t key_prefix(std::string_view key) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, key.data(), std::min<size_t>(key.size(), 8));
  uint64_t prefix = 0;
  for (unsigned char byte : bytes) prefix = (prefix << 8) | byte;
  return prefix;
}

// Writes buffered content as the compact writer writes the tree it makes
// (object members in key-byte order, the writer's own number and string
// forms), while it is sure that tree would pass every limit: false, with
// `out` left part-written, wherever that is not sure or the content is not
// the tree's one to one (a repeated member, which the tree drops; a
// non-finite number, a non-negative signed integer or text that is no UTF-8,
// none of which a text reader hands over). The caller then takes the tree
// road, which decides and words any refusal. Past the size limit the text
// is no longer kept, only the walk's checks go on: a value too large to
// store costs no more text than the largest one that is not, and no tree.
class ContentTextWriter {
 public:
  explicit ContentTextWriter(std::string& out) : out_(out) {}

  bool write(const core::json::JsonContent& value) { return value_at(value, 0); }
  uint64_t longest_array() const { return longest_array_; }
  // The text grew past the size limit (and `out` holds only some of it).
  bool oversized() const { return oversized_; }

 private:
  using Content = core::json::JsonContent;

  // A member by its place in its object (plain or packed: a packed one's
  // members are made up one at a time).
  struct Member {
    uint64_t prefix;
    size_t at;
  };

  // `depth` counts the containers around `value`.
  bool value_at(const Content& value, size_t depth) {
    switch (value.kind) {
      case Content::Kind::null: out_.append("null"); return true;
      case Content::Kind::boolean: out_.append(value.boolean_value ? "true" : "false"); return true;
      case Content::Kind::unsigned_integer: return integer(value.unsigned_value);
      // The text of a non-negative one reads back as an unsigned number,
      // which is not the tree's kind for it.
      case Content::Kind::signed_integer: return value.signed_value < 0 && integer(value.signed_value);
      case Content::Kind::floating:
        if (!std::isfinite(value.float_value)) return false;
        core::json::append_float(out_, value.float_value);
        return true;
      case Content::Kind::string: return string(value.text);
      case Content::Kind::sequence: {
        if (depth >= kMaxJsonDepth) return false;
        const core::json::ContentItems items = core::json::items_of(value);
        longest_array_ = std::max<uint64_t>(longest_array_, items.size());
        out_.push_back('[');
        bool first = true;
        for (const Content& item : items) {
          if (!first) out_.push_back(',');
          first = false;
          if (!value_at(item, depth + 1)) return false;
          drop_past_limit();
        }
        out_.push_back(']');
        return true;
      }
      case Content::Kind::map: return object_at(value, depth);
    }
    return false;
  }

  template <class Integer>
  bool integer(Integer value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, written.ptr);
    return true;
  }

  // Text a reader handed over holds no escape the writer would write, so
  // most of it is copied as it stands.
  bool string(std::string_view text) {
    if (plain_ascii(text)) {
      out_.push_back('"');
      out_.append(text);
      out_.push_back('"');
      return true;
    }
    if (!data::is_valid_utf8(text)) return false;
    core::json::append_json_string(out_, text);
    return true;
  }

  bool object_at(const Content& value, size_t depth) {
    if (depth >= kMaxJsonDepth) return false;
    // This object's members in key order, on a stack shared with the
    // objects inside it (which push above them and pop before returning).
    const size_t first = members_.size();
    const core::json::PackedRun* run = value.run.get();
    const auto key_at = [&](size_t at) -> std::string_view {
      return run != nullptr ? run->key_at(at) : std::string_view(value.entries[at].key);
    };
    const size_t count = core::json::member_count(value);
    // A packed object is one with many members: room for them at once.
    if (run != nullptr) members_.reserve(first + count);
    for (size_t at = 0; at < count; ++at) members_.push_back(Member{key_prefix(key_at(at)), at});
    const auto begin = members_.begin() + static_cast<ptrdiff_t>(first);
    const auto by_key = [&](const Member& a, const Member& b) {
      return a.prefix != b.prefix ? a.prefix < b.prefix : key_at(a.at) < key_at(b.at);
    };
    if (!std::is_sorted(begin, members_.end(), by_key)) std::sort(begin, members_.end(), by_key);
    out_.push_back('{');
    bool written = true;
    core::json::JsonEntry made;
    for (size_t at = first; written && at < members_.size(); ++at) {
      if (at > first && members_[at - 1].prefix == members_[at].prefix &&
          key_at(members_[at - 1].at) == key_at(members_[at].at)) {
        written = false;
        break;
      }
      const core::json::JsonEntry* entry = &made;
      if (run != nullptr) {
        run->load(members_[at].at, made);
      } else {
        entry = &value.entries[members_[at].at];
      }
      if (at > first) out_.push_back(',');
      written = string(entry->key);
      if (written) {
        out_.push_back(':');
        written = value_at(entry->value, depth + 1);
      }
      drop_past_limit();
    }
    members_.resize(first);
    if (written) out_.push_back('}');
    return written;
  }

  void drop_past_limit() {
    if (out_.size() > kMaxJsonEncodedBytes) {
      oversized_ = true;
      out_.clear();
      return;
    }
    // Past half the limit the text grows once, to the limit and an element
    // more: doubling past the limit would copy a text refused anyway.
    constexpr size_t kElementRoom = 64 * 1024;
    if (out_.size() > kMaxJsonEncodedBytes / 2 && out_.capacity() < kMaxJsonEncodedBytes + kElementRoom)
      out_.reserve(kMaxJsonEncodedBytes + kElementRoom);
  }

  std::string& out_;
  std::vector<Member> members_;
  uint64_t longest_array_ = 0;
  bool oversized_ = false;
};

}  // namespace

// The tree and whether it is there yet: a value made from content fills it
// on first use, under the lock, and says so through `built` last.
struct JsonValue::Tree {
  std::mutex building;
  std::atomic<bool> built{false};
  nlohmann::json value;

  static std::unique_ptr<Tree> made(nlohmann::json value) {
    auto tree = std::make_unique<Tree>();
    tree->value = std::move(value);
    tree->built.store(true, std::memory_order_relaxed);
    return tree;
  }

  static std::unique_ptr<Tree> copied(const Tree& other) {
    if (!other.built.load(std::memory_order_acquire)) return std::make_unique<Tree>();
    return made(other.value);
  }
};

diagnostics::EngineResult<void> validate_json_value(const nlohmann::json& value) {
  std::string encoded;
  return check_json_limits(value, encoded);
}

uint64_t max_array_size(const nlohmann::json& value) {
  uint64_t longest = value.is_array() ? value.size() : 0;
  if (value.is_array() || value.is_object())
    for (const auto& child : value) longest = std::max(longest, max_array_size(child));
  return longest;
}

diagnostics::EngineResult<JsonValue> JsonValue::create(nlohmann::json value) {
  std::string compact;
  MORVEX_TRY(check_json_limits(value, compact));
  return JsonValue(Tree::made(std::move(value)), std::move(compact));
}

diagnostics::EngineResult<JsonValue> JsonValue::create(core::json::JsonContent&& content) {
  std::string compact;
  compact.reserve(128);
  ContentTextWriter writer(compact);
  if (writer.write(content)) {
    // The tree would pass its depth and text checks and write this text:
    // its size and longest array decide as they would for the tree.
    if (writer.oversized() || compact.size() > kMaxJsonEncodedBytes) return document_too_large();
    if (writer.longest_array() > kMaxJsonArrayElements) return array_too_large();
    return JsonValue(std::make_unique<Tree>(), std::move(compact));
  }
  return create(core::json::to_value_tree(std::move(content)));
}

const nlohmann::json& JsonValue::tree() const {
  if (!tree_->built.load(std::memory_order_acquire)) {
    std::lock_guard lock(tree_->building);
    if (!tree_->built.load(std::memory_order_relaxed)) {
      // The text is this writer's own, of a value checked to read back.
      tree_->value = core::json::to_value_tree(own_text_content());
      tree_->built.store(true, std::memory_order_release);
    }
  }
  return tree_->value;
}

core::json::JsonContent JsonValue::content() const {
  if (tree_->built.load(std::memory_order_acquire)) return core::json::from_value_tree(tree_->value);
  return own_text_content();
}

core::json::JsonContent JsonValue::own_text_content() const {
  // The text is this writer's own and compact, so it fills itself exactly:
  // a scalar (the usual answer of a path read) is read by the quick reader
  // too, whose end of it needs no look-ahead.
  core::json::ContentBuilder builder;
  if (core::json::quick::QuickTextReader<core::json::ContentBuilder>(compact_, builder).run_whole())
    return builder.take();
  auto read = core::json::parse_content(compact_);
  MORVEX_CHECK(read.has_value(), "a JSON value's own compact text does not read back");
  return std::move(*read);
}

JsonValue::JsonValue(std::unique_ptr<Tree> tree, std::string compact)
    : tree_(std::move(tree)), compact_(std::move(compact)) {}
// A copy of a value whose tree is not built yet stays without one.
JsonValue::JsonValue(const JsonValue& other) : tree_(Tree::copied(*other.tree_)), compact_(other.compact_) {}
JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    tree_ = Tree::copied(*other.tree_);
    compact_ = other.compact_;
  }
  return *this;
}
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

nlohmann::json JsonValue::take() && {
  tree();
  compact_.clear();
  return std::move(tree_->value);
}

}  // namespace morvex::engine::data::json
