#include "engine/data/json/json_document_part_reader.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json_parser.h"
#include "core/json/quick_text_reader.h"

namespace morvex::engine::data::json {

namespace {

namespace cj = core::json;

// The row's own members, in the order the writer writes them.
enum class RowMember : uint8_t { id, document_version, updated_at_micros, value, none };
constexpr std::string_view kRowMemberNames[] = {"id", "document_version", "updated_at_micros", "value"};

RowMember row_member(std::string_view name) {
  for (size_t at = 0; at < std::size(kRowMemberNames); ++at)
    if (name == kRowMemberNames[at]) return static_cast<RowMember>(at);
  return RowMember::none;
}

// Events of one stored row. The row object is depth 1 and is not built: its
// id and counters are kept as read, and only its `value` member (the value
// region) goes to the content builder, as far as the path read needs it.
class DocumentPartEvents {
 public:
  explicit DocumentPartEvents(const std::vector<JsonPathSegment>& path) : path_(path) {}

  bool null() { return in_region() && scalar([&] { return builder_.null(); }); }
  bool boolean(bool value) { return in_region() && scalar([&] { return builder_.boolean(value); }); }
  bool unsigned_integer(uint64_t value) {
    if (!in_region()) return row_counter(value);
    return scalar([&] { return builder_.unsigned_integer(value); });
  }
  bool signed_integer(int64_t value) { return in_region() && scalar([&] { return builder_.signed_integer(value); }); }
  bool floating(double value) { return in_region() && scalar([&] { return builder_.floating(value); }); }
  // Decides for the string value about to be read; string(), plain_string()
  // or skipped_string() follows at once.
  bool keeps_next_string() {
    string_start_ = in_region() ? start() : Start::row;
    return string_start_ != Start::placeholder && string_start_ != Start::skip;
  }
  bool string(std::string&& value) {
    if (string_start_ == Start::row) return row_id(value);
    return builder_.string(std::move(value));
  }
  // A string without escapes, as its text: a row's id is compared where it
  // lies, never made into a string of its own unless it is kept.
  bool plain_string(std::string_view value) {
    if (string_start_ == Start::row) return row_id(value);
    return builder_.string(std::string(value));
  }
  bool skipped_string() { return string_start_ == Start::placeholder ? builder_.null() : true; }

  bool begin_object() { return begin(true); }
  bool begin_array() { return begin(false); }
  bool end_object() { return end(true); }
  bool end_array() { return end(false); }

  bool key(std::string&& name) {
    switch (use_of_key(name)) {
      case KeyUse::build: return builder_.key(std::move(name));
      case KeyUse::skip: return true;
      case KeyUse::refuse: return false;
    }
    return false;
  }
  // A member name without escapes, as its text: the names of skipped
  // members and of the row's own members are never made into strings.
  bool plain_key(std::string_view name) {
    switch (use_of_key(name)) {
      case KeyUse::build: return builder_.key(std::string(name));
      case KeyUse::skip: return true;
      case KeyUse::refuse: return false;
    }
    return false;
  }

  // None unless the row held each of its own members once.
  std::optional<DocumentPartContent> take() {
    for (bool seen : seen_)
      if (!seen) return std::nullopt;
    return DocumentPartContent{std::move(id_),      document_version_, updated_at_micros_,
                               builder_.take(),     deepest_,          longest_array_};
  }

 private:
  // What is done with a container of the value region and its members.
  enum class Mode : uint8_t {
    prefix,  // on the way to the path: members decided by the segment at path_at
    whole,   // the part itself or inside it: everything built
    skip,    // off the path: nothing built
  };
  // What is done with a value that starts in the value region; `row` marks a
  // string that is one of the row's own members.
  enum class Start : uint8_t { prefix, whole, placeholder, skip, row };

  struct Region {
    Mode mode = Mode::whole;
    bool object = false;
    size_t path_at = 0;      // Mode::prefix: the segment its members answer to
    uint64_t elements = 0;   // arrays: elements begun so far
  };

  enum class KeyUse : uint8_t { build, skip, refuse };

  // What is done with a member name just read.
  KeyUse use_of_key(std::string_view name) {
    if (regions_.empty()) {
      // Inside the row object: one of its own members, each once.
      pending_ = row_member(name);
      if (pending_ == RowMember::none || seen_[static_cast<size_t>(pending_)]) return KeyUse::refuse;
      seen_[static_cast<size_t>(pending_)] = true;
      value_next_ = pending_ == RowMember::value;
      return KeyUse::skip;
    }
    const Region& parent = regions_.back();
    if (parent.mode == Mode::skip) return KeyUse::skip;
    if (parent.mode == Mode::prefix) {
      const JsonPathSegment& segment = path_[parent.path_at];
      if (segment.kind != JsonPathSegment::Kind::key || name != segment.key) {
        member_start_ = Start::skip;
        return KeyUse::skip;
      }
      member_start_ = on_path(parent.path_at + 1);
    }
    return KeyUse::build;
  }

  bool row_id(std::string_view value) {
    if (pending_ != RowMember::id) return false;
    id_.assign(value);
    return true;
  }

  bool row_counter(uint64_t value) {
    if (pending_ == RowMember::document_version) {
      document_version_ = value;
      return true;
    }
    if (pending_ == RowMember::updated_at_micros) {
      updated_at_micros_ = value;
      return true;
    }
    return false;
  }

  Start on_path(size_t path_at) const { return path_at == path_.size() ? Start::whole : Start::prefix; }

  bool in_region() const { return value_next_ || !regions_.empty(); }

  // Decides for a value about to start in the value region, counting it
  // among its array's elements.
  Start start() {
    if (regions_.empty()) {
      value_next_ = false;
      next_path_at_ = 0;
      return on_path(0);
    }
    Region& parent = regions_.back();
    uint64_t element = 0;
    if (!parent.object) {
      element = parent.elements++;
      longest_array_ = std::max(longest_array_, parent.elements);
    }
    switch (parent.mode) {
      case Mode::whole: return Start::whole;
      case Mode::skip: return Start::skip;
      case Mode::prefix: break;
    }
    next_path_at_ = parent.path_at + 1;
    if (parent.object) return member_start_;
    const JsonPathSegment& segment = path_[parent.path_at];
    if (segment.kind == JsonPathSegment::Kind::index && segment.index == element) return on_path(next_path_at_);
    return Start::placeholder;
  }

  // A scalar in the value region.
  template <class Forward>
  bool scalar(Forward forward) {
    switch (start()) {
      case Start::prefix:
      case Start::whole: return forward();
      case Start::placeholder: return builder_.null();
      case Start::skip:
      case Start::row: return true;
    }
    return true;
  }

  bool begin(bool object) {
    if (!in_region()) {
      // Only the row itself, in its object form, opens outside the value.
      if (outer_depth_ != 0 || !object) return false;
      outer_depth_ = 1;
      return true;
    }
    const Start how = start();
    Region region{Mode::skip, object, next_path_at_, 0};
    bool forwarded = true;
    switch (how) {
      case Start::prefix:
        region.mode = Mode::prefix;
        forwarded = object ? builder_.begin_object() : builder_.begin_array();
        break;
      case Start::whole:
        region.mode = Mode::whole;
        forwarded = object ? builder_.begin_object() : builder_.begin_array();
        break;
      case Start::placeholder: forwarded = builder_.null(); break;
      case Start::skip:
      case Start::row: break;
    }
    regions_.push_back(region);
    deepest_ = std::max(deepest_, regions_.size());
    return forwarded && outer_depth_ + regions_.size() <= cj::kMaxDepth;
  }

  bool end(bool object) {
    if (regions_.empty()) {
      outer_depth_ = 0;
      return true;
    }
    const Mode mode = regions_.back().mode;
    regions_.pop_back();
    if (mode == Mode::skip) return true;
    return object ? builder_.end_object() : builder_.end_array();
  }

  const std::vector<JsonPathSegment>& path_;
  cj::ContentBuilder builder_;  // the value region only
  size_t outer_depth_ = 0;      // 1 inside the row object
  RowMember pending_ = RowMember::none;  // the row member whose value is read next
  bool seen_[4] = {false, false, false, false};
  std::string id_;
  uint64_t document_version_ = 0;
  uint64_t updated_at_micros_ = 0;
  bool value_next_ = false;  // the next value begins the value region
  std::vector<Region> regions_;
  Start member_start_ = Start::skip;  // an on-the-way object's next member, decided at its key
  Start string_start_ = Start::skip;  // the string value being read
  size_t next_path_at_ = 0;           // the segment a container begun now answers to
  size_t deepest_ = 0;
  uint64_t longest_array_ = 0;
};

}  // namespace

std::optional<DocumentPartContent> read_document_part_content(std::string_view row_text, const JsonPath& path) {
  DocumentPartEvents events(path.segments());
  auto read = cj::quick::QuickTextReader<DocumentPartEvents>(row_text, events).run();
  if (!read) return std::nullopt;
  size_t at = *read;
  while (at < row_text.size() &&
         (row_text[at] == ' ' || row_text[at] == '\t' || row_text[at] == '\n' || row_text[at] == '\r'))
    ++at;
  if (at != row_text.size()) return std::nullopt;
  return events.take();
}

}  // namespace morvex::engine::data::json
