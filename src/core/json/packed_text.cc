/*
 * Turns JSON values into a flat byte string, one tag per event, and plays such a string back as
 * the same events. Writing appends to a string the caller owns, either event by event or by
 * walking a value tree, where children held in a run are written from their stored words. Playback
 * is one forward loop with no nesting stack: brackets are passed on as they come. Nothing marks
 * where one event ends, so writer and reader must agree on every tag's data; change both sides of
 * a tag together.
 */
#include "core/json/packed_text.h"

#include <bit>
#include <cstring>

namespace morvex::core::json {

namespace {

// One byte a value: a small unsigned integer is its own tag; a short string
// or key carries its length in its tag; anything else is a tag and its data.
constexpr unsigned kSmallIntegers = 0x80;  // 0x00..0x7F: the integer itself
constexpr unsigned kNull = 0x80;
constexpr unsigned kFalse = 0x81;
constexpr unsigned kTrue = 0x82;
constexpr unsigned kUnsigned = 0x83;  // then its varint
constexpr unsigned kSigned = 0x84;    // then its zigzag varint
constexpr unsigned kFloat = 0x85;     // then its eight bytes, low first
constexpr unsigned kString = 0x86;    // then a varint length and the bytes
constexpr unsigned kKey = 0x87;       // likewise
constexpr unsigned kBeginArray = 0x88;
constexpr unsigned kEndArray = 0x89;
constexpr unsigned kBeginObject = 0x8A;
constexpr unsigned kEndObject = 0x8B;
constexpr unsigned kShortKey = 0xA0;     // 0xA0..0xBF: a key of 0..31 bytes
constexpr unsigned kShortString = 0xC0;  // 0xC0..0xFF: a string of 0..63 bytes
constexpr size_t kShortKeyBytes = 0x20;
constexpr size_t kShortStringBytes = 0x40;

// The length goes into the tag while it fits. A string of 5 bytes starts with 0xC5, one of 64 with
// 0x86 0x40; a key of 31 bytes starts with 0xBF, the last tag before the short strings, and one of
// 32 with 0x87 0x20.
void put_tagged_text(std::string& out, std::string_view text, unsigned long_tag, unsigned short_tag, size_t short_bytes) {
  if (text.size() < short_bytes) {
    out.push_back(static_cast<char>(short_tag + text.size()));
  } else {
    out.push_back(static_cast<char>(long_tag));
    put_varint(out, text.size());
  }
  out.append(text);
}

// A cursor over one compact text. Between events at_ stands on a tag, and each event must consume
// exactly its own data, or the next data byte would be taken for a tag. It holds pointers into the
// text, which must outlive it.
class Replay {
 public:
  Replay(std::string_view text, JsonEvents& events) : at_(text.data()), end_(text.data() + text.size()), events_(events) {}

  // The end is looked for only between events; lengths and varints are taken from the text itself,
  // so the text must hold whole events as the writer lays them out. An empty text gives no events
  // and true.
  bool run() {
    while (at_ < end_) {
      const auto tag = static_cast<unsigned char>(*at_++);
      if (!event(tag)) return false;
    }
    return true;
  }

 private:
  uint64_t varint() { return read_varint(at_); }

  // Copies the bytes out, since the string and key events take a std::string they may move from.
  // For a long text the varint argument is read first, which leaves at_ on the first byte of the
  // text.
  std::string bytes(size_t count) {
    std::string text(at_, count);
    at_ += count;
    return text;
  }

  bool event(unsigned tag) {
    if (tag < kSmallIntegers) return events_.unsigned_integer(tag);
    // The ranges are tested from the top down: 0xC5 is also above kShortKey, so with the two tests
    // swapped it would be read as a key of 37 bytes.
    if (tag >= kShortString) return events_.string(bytes(tag - kShortString));
    if (tag >= kShortKey) return events_.key(bytes(tag - kShortKey));
    switch (tag) {
      case kNull: return events_.null();
      case kFalse: return events_.boolean(false);
      case kTrue: return events_.boolean(true);
      case kUnsigned: return events_.unsigned_integer(varint());
      case kSigned: {
        const uint64_t zigzag = varint();
        // The low bit is the sign: ~(bit) + 1 is zero for 0 and all ones for 1, which flips the
        // halved value. For 5, 2 xor all ones is -3.
        return events_.signed_integer(static_cast<int64_t>((zigzag >> 1) ^ (~(zigzag & 1) + 1)));
      }
      case kFloat: {
        uint64_t word = 0;
        // Goes through unsigned char so that a byte of 0x80 or above is not sign-extended over the
        // higher bytes of the word.
        for (int shift = 0; shift < 64; shift += 8) word |= static_cast<uint64_t>(static_cast<unsigned char>(*at_++)) << shift;
        return events_.floating(std::bit_cast<double>(word));
      }
      case kString: return events_.string(bytes(varint()));
      case kKey: return events_.key(bytes(varint()));
      case kBeginArray: return events_.begin_array();
      case kEndArray: return events_.end_array();
      case kBeginObject: return events_.begin_object();
      case kEndObject: return events_.end_object();
      default: return false;  // no writer here writes it
    }
  }

  const char* at_;
  const char* end_;
  JsonEvents& events_;
};

}  // namespace

bool PackedTextWriter::null() {
  out_.push_back(static_cast<char>(kNull));
  return true;
}
bool PackedTextWriter::boolean(bool value) {
  out_.push_back(static_cast<char>(value ? kTrue : kFalse));
  return true;
}
bool PackedTextWriter::unsigned_integer(uint64_t value) {
  if (value < kSmallIntegers) {
    out_.push_back(static_cast<char>(value));
  } else {
    out_.push_back(static_cast<char>(kUnsigned));
    put_varint(out_, value);
  }
  return true;
}
// Keeps its own tag even for a small value, so 5 comes back as signed: 0x84 0x0A, not the single
// byte 0x05. Zigzag keeps small negatives short: the shift by 63 gives all ones for a negative, so
// -3 becomes -6 xor -1, which is 5.
bool PackedTextWriter::signed_integer(int64_t value) {
  out_.push_back(static_cast<char>(kSigned));
  put_varint(out_, (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
  return true;
}
bool PackedTextWriter::floating(double value) {
  const auto word = std::bit_cast<uint64_t>(value);
  out_.push_back(static_cast<char>(kFloat));
  // Shifting rather than copying memory fixes the byte order whatever the machine's. 1.0 is
  // written as six zero bytes, then 0xF0 0x3F.
  for (int shift = 0; shift < 64; shift += 8) out_.push_back(static_cast<char>((word >> shift) & 0xFF));
  return true;
}
bool PackedTextWriter::string(std::string&& value) {
  text(value);
  return true;
}
void PackedTextWriter::text(std::string_view value) { put_tagged_text(out_, value, kString, kShortString, kShortStringBytes); }
void PackedTextWriter::key_text(std::string_view name) { put_tagged_text(out_, name, kKey, kShortKey, kShortKeyBytes); }
bool PackedTextWriter::begin_object() {
  out_.push_back(static_cast<char>(kBeginObject));
  return true;
}
bool PackedTextWriter::key(std::string&& name) {
  key_text(name);
  return true;
}
bool PackedTextWriter::end_object() {
  out_.push_back(static_cast<char>(kEndObject));
  return true;
}
bool PackedTextWriter::begin_array() {
  out_.push_back(static_cast<char>(kBeginArray));
  return true;
}
bool PackedTextWriter::end_array() {
  out_.push_back(static_cast<char>(kEndArray));
  return true;
}

// The high bit says that more bytes follow. 300 gives 0xAC 0x02; zero still takes one byte, and
// the largest value takes ten.
void put_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Moves the caller's pointer past the last byte read. 0xAC 0x02 gives 0x2C + (2 << 7) = 300.
uint64_t read_varint(const char*& at) {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

// Recurses once for each level of nesting held as items or entries. The array of unsigned 1 and
// signed -1 becomes 0x88 0x01 0x84 0x01 0x89.
void write_packed(const JsonContent& content, std::string& out) {
  using Kind = JsonContent::Kind;
  PackedTextWriter writer(out);
  switch (content.kind) {
    case Kind::null: (void)writer.null(); return;
    case Kind::boolean: (void)writer.boolean(content.boolean_value); return;
    case Kind::unsigned_integer: (void)writer.unsigned_integer(content.unsigned_value); return;
    case Kind::signed_integer: (void)writer.signed_integer(content.signed_value); return;
    case Kind::floating: (void)writer.floating(content.float_value); return;
    case Kind::string: writer.text(content.text); return;
    case Kind::sequence:
    case Kind::map: {
      const bool array = content.kind == Kind::sequence;
      // The writer holds only a reference to this same string, so bytes pushed here and bytes it
      // appends stay in order.
      out.push_back(static_cast<char>(array ? kBeginArray : kBeginObject));
      // When a run is present the children come from it alone; items and entries are not looked
      // at.
      if (content.run != nullptr) {
        // A run's children are written from their words, a container's
        // compact text copied as it is held.
        const PackedRun& run = *content.run;
        for (size_t at = 0; at < run.size(); ++at) {
          if (run.keyed()) writer.key_text(run.key_at(at));
          run.write_packed_at(at, out);
        }
      } else if (array) {
        for (const JsonContent& item : content.items) write_packed(item, out);
      } else {
        for (const JsonEntry& entry : content.entries) {
          writer.key_text(entry.key);
          write_packed(entry.value, out);
        }
      }
      out.push_back(static_cast<char>(array ? kEndArray : kEndObject));
      return;
    }
  }
}

bool replay_packed(std::string_view text, JsonEvents& events) { return Replay(text, events).run(); }

void PackedRun::write_packed_at(size_t at, std::string& out) const {
  const Kind kind = kind_at(at);
  const uint64_t word = word_at(at);
  // A container's nonzero word leads to text that already has its brackets, so it goes in without
  // a tag. This must come before the switch, whose container cases write just an empty pair.
  if ((kind == Kind::sequence || kind == Kind::map) && word != 0) {
    out.append(text_of(word));
    return;
  }
  // A leaf from its word, as the writer writes the value it stands for.
  PackedTextWriter writer(out);
  switch (kind) {
    case Kind::null: (void)writer.null(); return;
    case Kind::boolean: (void)writer.boolean(word != 0); return;
    case Kind::unsigned_integer: (void)writer.unsigned_integer(word); return;
    // The word holds the value's 64 bits; the cast here and the bit_cast for a float reread them
    // without converting the number.
    case Kind::signed_integer: (void)writer.signed_integer(static_cast<int64_t>(word)); return;
    case Kind::floating: (void)writer.floating(std::bit_cast<double>(word)); return;
    case Kind::string: writer.text(text_of(word)); return;
    // The empty array or object a leaf may be.
    case Kind::sequence:
      (void)writer.begin_array();
      (void)writer.end_array();
      return;
    case Kind::map:
      (void)writer.begin_object();
      (void)writer.end_object();
      return;
  }
}

}  // namespace morvex::core::json
