#include "executor/command/usual_payload_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/json/quick_text_reader.h"

namespace morvex::executor::command {

namespace {

// Past these the payload is left to the decoding reader, which has no such
// bounds of its own below the general reader's.
constexpr size_t kUsualMaxDepth = 32;
constexpr size_t kUsualMaxOpenMembers = 128;
// Any such integer is within both the unsigned and the signed range, so the
// writer spells its value with the very digits it was read from.
constexpr size_t kUsualMaxIntegerDigits = 18;
// Room kept by a thread for rewriting objects between reads.
constexpr size_t kKeptScratchBytes = 64 * 1024;
// A rewritten object up to this size is ordered on the stack, which costs
// no look-up of the thread's room at every member.
constexpr size_t kNearAsideBytes = 1024;

// One member of an open object: its name (a view of the text: a name without
// an escape is its own decoded text) and where its `"name":value` lies in
// the output.
struct Member {
  const char* name;
  size_t name_size;
  size_t begin;
  size_t end;
};

struct Frame {
  bool object;
  bool in_order;  // names so far strictly ascending
  size_t first_member;
  size_t begin;  // in the output, just past the opening bracket
};

// Byte order of two names, as the value tree orders them; names mostly
// differ in their first byte, tested before any library call.
inline bool name_less(const Member& a, const Member& b) {
  if (a.name_size != 0 && b.name_size != 0 && a.name[0] != b.name[0])
    return static_cast<unsigned char>(a.name[0]) < static_cast<unsigned char>(b.name[0]);
  return std::string_view(a.name, a.name_size) < std::string_view(b.name, b.name_size);
}

// Neighbours in key order mostly differ in their first byte too.
inline bool same_name(const Member& a, const Member& b) {
  return a.name_size == b.name_size &&
         (a.name_size == 0 || (a.name[0] == b.name[0] && std::memcmp(a.name, b.name, a.name_size) == 0));
}

// The output is the text with some objects rewritten, and never longer:
// bytes are copied from the text lazily, up to `copied_`, only when an
// object is rewritten or the read ends, so an output place is known for
// every byte read without copying it yet.
class UsualPayloadScanner {
 public:
  UsualPayloadScanner(std::string_view text, char* out)
      : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()), copied_(text.data()), out_(out) {}

  // One function with every step inlined: called, the word test and the
  // name comparison cost as much again as their work.
  [[gnu::flatten]] bool run() {
    if (at_ == end_ || (*at_ != '{' && *at_ != '[')) return false;
    size_t depth = 0;
    Frame* frame = nullptr;  // the innermost open container
    for (;;) {
      // At a value's first byte.
      if (at_ == end_) return false;
      switch (*at_) {
        case '{':
        case '[': {
          if (depth == kUsualMaxDepth) return false;
          const bool object = *at_ == '{';
          ++at_;
          frame = &frames_[depth++];
          *frame = Frame{object, true, open_members_, out_at(at_)};
          if (at_ == end_) return false;
          if (*at_ != (object ? '}' : ']')) {
            if (object && !member_name(*frame)) return false;
            continue;
          }
          ++at_;
          --depth;
          frame = depth != 0 ? &frames_[depth - 1] : nullptr;
          break;
        }
        case '"':
          if (!string<false>()) return false;
          break;
        case 't':
          if (!literal("true")) return false;
          break;
        case 'f':
          if (!literal("false")) return false;
          break;
        case 'n':
          if (!literal("null")) return false;
          break;
        default:
          if (!number()) return false;
          break;
      }
      // Past a value: separators and closing brackets up to the next value.
      for (;;) {
        if (depth == 0) {
          flush(at_);
          return true;
        }
        if (at_ == end_) return false;
        const char c = *at_;
        if (frame->object) {
          if (c != ',' && c != '}') return false;
          members_[open_members_ - 1].end = out_at(at_);
          if (c == ',') {
            ++at_;
            if (!member_name(*frame)) return false;
            break;
          }
          close_object(*frame);
        } else if (c == ',') {
          ++at_;
          break;
        } else if (c != ']') {
          return false;
        }
        ++at_;
        --depth;
        frame = depth != 0 ? &frames_[depth - 1] : nullptr;
      }
    }
  }

  size_t read() const { return static_cast<size_t>(at_ - begin_); }
  size_t written() const { return used_; }

 private:
  // The output place of the text's byte at `p` (not before `copied_`).
  size_t out_at(const char* p) const { return used_ + static_cast<size_t>(p - copied_); }

  void flush(const char* p) {
    const auto size = static_cast<size_t>(p - copied_);
    if (size != 0) std::memcpy(out_ + used_, copied_, size);
    used_ += size;
    copied_ = p;
  }

  // At a member name's opening quotation mark, then past its colon.
  [[gnu::always_inline]] bool member_name(Frame& frame) {
    if (at_ == end_ || *at_ != '"' || open_members_ == kUsualMaxOpenMembers) return false;
    const size_t begin = out_at(at_);
    const char* const name = at_ + 1;
    if (!string<true>()) return false;
    Member& member = members_[open_members_];
    member = Member{name, static_cast<size_t>(at_ - 1 - name), begin, 0};
    if (open_members_ > frame.first_member && frame.in_order && !name_less(members_[open_members_ - 1], member))
      frame.in_order = false;
    ++open_members_;
    if (at_ == end_ || *at_ != ':') return false;
    ++at_;
    return true;
  }

  // At the opening quotation mark; leaves at_ past the closing one. A name
  // takes no escape (its order is its decoded bytes'); a value takes those
  // the writer writes as they are read.
  template <bool kName>
  [[gnu::always_inline]] bool string() {
    ++at_;
    for (;;) {
      at_ = core::json::quick::quick_plain_run_end(at_, end_);
      if (at_ == end_) return false;
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') {
        ++at_;
        return true;
      }
      if (byte == '\\') {
        if (kName || end_ - at_ < 2) return false;
        switch (at_[1]) {
          case '"':
          case '\\':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't': at_ += 2; continue;
          default: return false;
        }
      }
      if (byte < 0x20) return false;
      const size_t size = core::json::quick::quick_utf8_sequence_size(at_, end_);
      if (size == 0) return false;
      at_ += size;
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0)
      return false;
    at_ += word.size();
    return true;
  }

  // An integer the writer spells as it is read: no sign on a zero, no
  // fraction or exponent, few enough digits for either kind.
  bool number() {
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    const char* const digits = at_;
    if (at_ == end_) return false;
    if (*at_ == '0') {
      if (negative) return false;
      ++at_;
    } else if (*at_ >= '1' && *at_ <= '9') {
      while (at_ != end_ && core::json::quick::quick_is_digit(*at_)) ++at_;
    } else {
      return false;
    }
    if (static_cast<size_t>(at_ - digits) > kUsualMaxIntegerDigits) return false;
    return at_ == end_ || (*at_ != '.' && *at_ != 'e' && *at_ != 'E');
  }

  // At the object's closing brace, its last member's end noted: an object
  // whose names came out of order is rewritten in key order, each name once
  // (its last occurrence, last among equals as the sort is stable).
  void close_object(const Frame& frame) {
    Member* const members = members_ + frame.first_member;
    const size_t count = open_members_ - frame.first_member;
    open_members_ = frame.first_member;
    if (frame.in_order) return;
    for (size_t i = 1; i < count; ++i) {
      const Member member = members[i];
      size_t at = i;
      for (; at > 0 && name_less(member, members[at - 1]); --at) members[at] = members[at - 1];
      members[at] = member;
    }
    if (used_ <= frame.begin) {
      // Nothing inside was rewritten, so the members still stand in the
      // text as read: they are put in order straight from there.
      flush(copied_ + (frame.begin - used_));
      const char* const source = copied_;
      size_t length = 0;
      for (size_t i = 0; i < count; ++i) {
        if (i + 1 < count && same_name(members[i], members[i + 1])) continue;
        if (length != 0) out_[used_ + length++] = ',';
        const size_t size = members[i].end - members[i].begin;
        std::memcpy(out_ + used_ + length, source + (members[i].begin - frame.begin), size);
        length += size;
      }
      used_ += length;
      copied_ = at_;
      return;
    }
    // Else the rewritten output is ordered aside and copied back over itself:
    // a usual object on the stack, a larger one in room this thread keeps.
    flush(at_);
    const size_t size = used_ - frame.begin;
    if (size <= sizeof near_aside_) {
      used_ = frame.begin + put_in_order_aside(members, count, frame.begin, near_aside_);
      return;
    }
    thread_local std::string scratch;
    if (scratch.size() < size) scratch.resize(size);
    used_ = frame.begin + put_in_order_aside(members, count, frame.begin, scratch.data());
    if (scratch.capacity() > kKeptScratchBytes) std::string().swap(scratch);
  }

  // Writes the ordered members, each name once, from the output to `aside`,
  // then back over the output from `begin`; gives their length.
  size_t put_in_order_aside(const Member* members, size_t count, size_t begin, char* aside) {
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) {
      if (i + 1 < count && same_name(members[i], members[i + 1])) continue;
      if (length != 0) aside[length++] = ',';
      std::memcpy(aside + length, out_ + members[i].begin, members[i].end - members[i].begin);
      length += members[i].end - members[i].begin;
    }
    std::memcpy(out_ + begin, aside, length);
    return length;
  }

  const char* const begin_;
  const char* at_;
  const char* const end_;
  const char* copied_;  // the text is in the output up to here
  char* const out_;
  size_t used_ = 0;  // output bytes written
  size_t open_members_ = 0;
  Frame frames_[kUsualMaxDepth];
  Member members_[kUsualMaxOpenMembers];
  // Where a rewritten object of usual size is ordered (left uninitialised).
  char near_aside_[kNearAsideBytes];
};

}  // namespace

std::optional<UsualPayloadText> read_usual_payload_text(std::string_view text) {
  UsualPayloadText payload;
  bool taken = false;
  // The output is never longer than the text; the callback is handed the
  // room made, at least the size asked for, and gives the size written.
  payload.text.resize_and_overwrite(text.size(), [&](char* out, size_t) {
    UsualPayloadScanner scanner(text, out);
    taken = scanner.run();
    if (!taken) return size_t{0};
    payload.read = scanner.read();
    return scanner.written();
  });
  if (!taken) return std::nullopt;
  return payload;
}

}  // namespace morvex::executor::command
