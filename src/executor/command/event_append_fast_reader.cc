#include "executor/command/event_append_fast_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/json/json_writer.h"
#include "core/json/quick_text_reader.h"
#include "executor/command/canonical_text_scan.h"
#include "executor/command/usual_payload_text.h"

namespace morvex::executor::command {

// The same alias as the other quick readers', at the same scope, so they may
// share one unity batch.
namespace ct = canonical_text;

namespace {

// Well below the general reader's nesting limit, so that no payload it
// would refuse for depth is ever taken here.
constexpr size_t kEventPayloadMaxDepth = 64;

// One object member's key and its `"key":value` text in the output,
// without its comma. The key is a view: of the command text for a name
// without an escape (the text outlives the read), of the scratch's decoded
// names otherwise, so a member costs no string of its own.
struct PayloadMember {
  std::string_view key;
  size_t begin;
  size_t end;
};

// Byte order of two member names, as the tree orders them. Names mostly
// differ in their first byte, compared here before any library call; inline
// at every comparison of the sort, where the call cost as much as the test.
[[gnu::always_inline]] inline bool key_less(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a.front() != b.front())
    return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
  return a < b;
}

// One open container of the payload being written.
struct PayloadFrame {
  bool object;
  bool in_order = true;  // keys so far strictly ascending
  size_t items = 0;      // an array's values so far
  size_t begin = 0;      // just past the opening brace
  std::vector<PayloadMember> members;
};

// Each event's payload is read with the same few containers and member
// lists: this thread keeps them between reads, so a read allocates only its
// output instead of every list again. Room grown past what a usual payload
// needs is given back after the read that grew it.
struct PayloadScratch {
  static constexpr size_t kKeptFrames = 16;
  static constexpr size_t kKeptMembers = 256;
  static constexpr size_t kKeptTextBytes = 64 * 1024;

  // The open containers of a read are the first `depth` frames; a closed
  // container's frame stays for the next one at its depth, with its room.
  std::vector<PayloadFrame> open;
  // Room of the reordering, kept between objects.
  std::vector<size_t> order;
  std::string sorted;
  // The names that held an escape, decoded, for the read under way; a deque,
  // so that a name added keeps the earlier names' views valid.
  std::deque<std::string> decoded_names;

  void trim() {
    bool oversized = open.size() > kKeptFrames || order.capacity() > kKeptMembers ||
                     sorted.capacity() > kKeptTextBytes || decoded_names.size() > kKeptMembers;
    decoded_names.clear();
    for (const PayloadFrame& frame : open) oversized = oversized || frame.members.capacity() > kKeptMembers;
    if (oversized) *this = PayloadScratch{};
  }
};

PayloadScratch& payload_scratch() {
  thread_local PayloadScratch scratch;
  return scratch;
}

// Writes the compact text the JSON writer gives for the value tree the
// general reader makes of the same events, without making the tree: each
// object's members are written as they come, and an object whose keys did
// not come in ascending byte order, or came more than once, has its members
// put in key order when it closes, a repeated key keeping its later value
// (as the tree does). Numbers and strings go through the writer's own
// functions, so their forms are the writer's.
//
// The text is written into a string sized ahead of the bytes written (the
// first `used_` bytes are the text): a payload is a few hundred small pieces,
// and a string's own appends check and grow its room, and keep its end, at
// every piece, which costs more than the piece. Here a piece makes room once
// and is stored; the string is cut to the text when it is taken.
class CanonicalPayloadText {
  using Member = PayloadMember;
  using Frame = PayloadFrame;

 public:
  // The compact text is about as long as the text it is read from.
  CanonicalPayloadText(size_t size_hint, FloatPayloads floats)
      : floats_(floats), open_(scratch_.open), order_(scratch_.order), sorted_(scratch_.sorted) {
    out_.resize(size_hint + kSlack);
  }
  ~CanonicalPayloadText() { scratch_.trim(); }
  CanonicalPayloadText(const CanonicalPayloadText&) = delete;
  CanonicalPayloadText& operator=(const CanonicalPayloadText&) = delete;

  bool null() { return literal("null"); }
  bool boolean(bool value) { return literal(value ? "true" : "false"); }
  bool unsigned_integer(uint64_t value) { return integer(value); }
  bool signed_integer(int64_t value) { return integer(value); }
  bool floating(double value) {
    if (floats_ == FloatPayloads::declined) return false;
    before_value();
    with_string([&](std::string& out) { core::json::append_float(out, value); });
    return true;
  }
  bool string(std::string&& value) {
    before_value();
    with_string([&](std::string& out) { core::json::append_json_string(out, value); });
    return true;
  }
  // A string without an escape is its own decoded text, and the writer would
  // escape none of its bytes (the reader refuses control bytes, and a
  // quotation mark or reverse solidus comes only escaped): it is copied as
  // it stands, neither decoded nor scanned again.
  bool plain_string(std::string_view text) {
    before_value();
    char* at = room(text.size() + 2);
    quoted(at, text);
    used_ += text.size() + 2;
    return true;
  }
  bool begin_object() { return open('{', true); }
  bool begin_array() { return open('[', false); }
  bool key(std::string&& name) {
    const std::string_view kept = scratch_.decoded_names.emplace_back(std::move(name));
    Frame& frame = next_member(kept);
    frame.members.push_back(Member{kept, used_, 0});
    with_string([&](std::string& out) {
      core::json::append_json_string(out, kept);
      out += ':';
    });
    return true;
  }
  // As plain_string: the name is written as it stands, and the member keeps
  // a view of it in the command text.
  bool plain_key(std::string_view name) {
    Frame& frame = next_member(name);
    frame.members.push_back(Member{name, used_, 0});
    char* at = room(name.size() + 3);
    quoted(at, name);
    at[name.size() + 2] = ':';
    used_ += name.size() + 3;
    return true;
  }
  bool end_object() {
    Frame& frame = open_[depth_ - 1];
    if (!frame.members.empty()) frame.members.back().end = used_;
    if (!frame.in_order) put_in_key_order(frame);
    put('}');
    --depth_;
    return true;
  }
  bool end_array() {
    put(']');
    --depth_;
    return true;
  }

  std::string take() {
    out_.resize(used_);
    return std::move(out_);
  }

 private:
  // Past the hint: the closing bytes and a number or two written longer than
  // read, before the first regrowth.
  static constexpr size_t kSlack = 64;

  // Room for `size` more bytes at the text's end. Asked for at every piece:
  // the check stays inline, the growth out of line.
  char* room(size_t size) {
    if (out_.size() - used_ < size) [[unlikely]]
      grow(size);
    return out_.data() + used_;
  }
  [[gnu::noinline]] void grow(size_t size) { out_.resize(std::max(out_.size() * 2, used_ + size)); }

  void put(char c) {
    *room(1) = c;
    ++used_;
  }

  // The writer's functions append to a string: they write into one of their
  // own, copied in after (they serve the rare pieces, escaped or floats).
  template <class Write>
  void with_string(Write write) {
    piece_.clear();
    write(piece_);
    std::memcpy(room(piece_.size()), piece_.data(), piece_.size());
    used_ += piece_.size();
  }

  template <class Integer>
  bool integer(Integer value) {
    before_value();
    constexpr size_t kMaxDigits = 20;  // and a sign
    char* at = room(kMaxDigits + 1);
    used_ = static_cast<size_t>(std::to_chars(at, at + kMaxDigits + 1, value).ptr - out_.data());
    return true;
  }

  bool literal(std::string_view text) {
    before_value();
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
    return true;
  }

  // Closes the member before a new one named `name`, noting whether the
  // names still come in ascending order.
  Frame& next_member(std::string_view name) {
    Frame& frame = open_[depth_ - 1];
    if (!frame.members.empty()) {
      frame.members.back().end = used_;
      put(',');
      if (frame.in_order && !key_less(frame.members.back().key, name)) frame.in_order = false;
    }
    return frame;
  }

  // `text` between quotation marks at `at`, which has room for them.
  static void quoted(char* at, std::string_view text) {
    at[0] = '"';
    if (!text.empty()) std::memcpy(at + 1, text.data(), text.size());
    at[text.size() + 1] = '"';
  }

  // An array's values are separated here; an object's members at their keys.
  void before_value() {
    if (depth_ == 0 || open_[depth_ - 1].object) return;
    if (open_[depth_ - 1].items++ > 0) put(',');
  }

  bool open(char bracket, bool object) {
    if (depth_ >= kEventPayloadMaxDepth) return false;
    before_value();
    put(bracket);
    if (depth_ == open_.size()) open_.emplace_back();
    Frame& frame = open_[depth_++];
    frame.object = object;
    frame.in_order = true;
    frame.items = 0;
    frame.begin = used_;
    frame.members.clear();
    return true;
  }

  // Rewrites the object's member text in key order, each key once (its last
  // occurrence, found last among equals because both sorts are stable). Most
  // objects are small, and sorting their indices by insertion in place beats
  // std::stable_sort, which takes a scratch buffer from the heap each call;
  // a large object keeps the n log n sort. The ordered text is never longer
  // than the text it is made from (a repeat only drops a member), so it is
  // put together aside and copied back over it.
  void put_in_key_order(Frame& frame) {
    static constexpr size_t kInsertionSortMembers = 32;
    std::vector<size_t>& order = order_;
    const auto& members = frame.members;
    order.resize(members.size());
    if (members.size() <= kInsertionSortMembers) {
      for (size_t i = 0; i < order.size(); ++i) {
        size_t at = i;
        while (at > 0 && key_less(members[i].key, members[order[at - 1]].key)) {
          order[at] = order[at - 1];
          --at;
        }
        order[at] = i;
      }
    } else {
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(),
                       [&](size_t a, size_t b) { return key_less(members[a].key, members[b].key); });
    }
    std::string& sorted = sorted_;
    if (sorted.size() < used_ - frame.begin) sorted.resize(used_ - frame.begin);
    size_t length = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && members[order[i]].key == members[order[i + 1]].key) continue;
      const Member& member = members[order[i]];
      if (length != 0) sorted[length++] = ',';
      std::memcpy(sorted.data() + length, out_.data() + member.begin, member.end - member.begin);
      length += member.end - member.begin;
    }
    std::memcpy(out_.data() + frame.begin, sorted.data(), length);
    used_ = frame.begin + length;
  }

  FloatPayloads floats_;
  std::string out_;
  size_t used_ = 0;  // the text is out_'s first used_ bytes
  std::string piece_;
  PayloadScratch& scratch_ = payload_scratch();
  // The open containers are the first `depth_` frames.
  std::vector<Frame>& open_;
  size_t depth_ = 0;
  std::vector<size_t>& order_;
  std::string& sorted_;
};

}  // namespace

std::optional<types::event::EventAppend> read_canonical_event_append(std::string_view text, FloatPayloads floats) {
  if (!ct::take(text, R"({"type":"event_append",)")) return std::nullopt;
  types::event::EventAppend command;
  if (!ct::command_scope(text, command.branch, command.space)) return std::nullopt;
  auto event_type = ct::named_string(text, R"("event_type":")");
  if (!event_type) return std::nullopt;
  command.event_type = std::move(*event_type);
  if (!ct::take(text, R"(,"payload":)")) return std::nullopt;
  // The quick JSON reader takes only an object or an array here; a scalar
  // payload is the general reader's (the append takes only an object).
  if (text.empty() || (text.front() != '{' && text.front() != '[')) return std::nullopt;
  // Most payloads are their own compact text but for their members' order,
  // and are read in one pass; the rest are decoded value by value.
  if (auto usual = read_usual_payload_text(text)) {
    if (text.substr(usual->read) != "}") return std::nullopt;
    command.payload = types::event::JsonValue::from_compact_text(std::move(usual->text));
    return command;
  }
  CanonicalPayloadText events(text.size(), floats);
  const auto read = core::json::quick::QuickTextReader<CanonicalPayloadText>(text, events).run();
  if (!read) return std::nullopt;
  text.remove_prefix(*read);
  // Only the closing brace may remain: trailing white space is the general reader's.
  if (text != "}") return std::nullopt;
  // An append needs the payload's compact text, not its tree: the command
  // holds the text, and its tree is built only if something asks for it.
  command.payload = types::event::JsonValue::from_compact_text(events.take());
  return command;
}

}  // namespace morvex::executor::command
