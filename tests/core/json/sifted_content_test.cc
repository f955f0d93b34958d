// The top-level reader keeps exactly what a reader of an envelope looks at,
// and refuses every text the whole reader refuses, in the same words at the
// same place.
#include "core/json/sifted_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/json/json_parser.h"

namespace morvex::core::json {
namespace {

constexpr std::string_view kSiftedNames[] = {"id", "command"};
// The 2 is the number of leading elements kept from a top-level array; the names apply to a
// top-level map.
const Sieve kEnvelopeSieve{kSiftedNames, 2};

// What the top-level reader should keep of `full`, the whole content of the same text.
JsonContent sifted_from(const JsonContent& full) {
  // A nested array or map is reduced to an empty one, so its kind can still be told while its
  // content is gone; scalars stay whole.
  const auto kind_only = [](const JsonContent& value) {
    if (value.kind == JsonContent::Kind::sequence) return JsonContent::sequence({});
    if (value.kind == JsonContent::Kind::map) return JsonContent::map({});
    return value;
  };
  // Entries keep their order and repeated keys stay, so the first seed below yields id 7, an empty
  // command map and id "again", without zzz.
  if (full.kind == JsonContent::Kind::map) {
    std::vector<JsonEntry> kept;
    for (const JsonEntry& entry : full.entries)
      if (std::ranges::find(kSiftedNames, entry.key) != std::end(kSiftedNames))
        kept.push_back(JsonEntry{entry.key, kind_only(entry.value)});
    return JsonContent::map(std::move(kept));
  }
  if (full.kind != JsonContent::Kind::sequence) return full;
  std::vector<JsonContent> items;
  for (size_t at = 0; at < full.items.size() && at < kEnvelopeSieve.elements; ++at)
    items.push_back(kind_only(full.items[at]));
  JsonContent sifted = JsonContent::sequence(std::move(items));
  // One null stands for the first element past the limit and the counter holds the rest. Five
  // elements give two kept, one null and 5 - 2 - 1 = 2 left out, so items and counter still add up
  // to five.
  if (full.items.size() > kEnvelopeSieve.elements) {
    sifted.items.push_back(JsonContent::null());
    sifted.items_left_out = static_cast<uint32_t>(full.items.size() - kEnvelopeSieve.elements - 1);
  }
  return sifted;
}

void expect_sifted_as_read_whole(const std::string& text) {
  auto full = parse_content(text);
  auto sifted = parse_sifted(text, kEnvelopeSieve);
  // Agreement must be settled first, since the branches below read a value or an error from both
  // results.
  ASSERT_EQ(sifted.has_value(), full.has_value()) << text;
  if (full) {
    EXPECT_EQ(*sifted, sifted_from(*full)) << text;
  } else {
    EXPECT_EQ(sifted.error().message(), full.error().message()) << text;
  }
}

TEST(SiftedContent, KeepsTheNamedTopLevelAndRefusesAsTheWholeReaderDoes) {
  // The seeds with long bracket runs nest 128 and 127 deep inside parts that are not kept, so
  // skipped content is held to the whole reader's verdict too.
  const std::string seeds[] = {
      R"({"id":7,"command":{"type":"kv_get","key":"a"},"zzz":[1,[2,{"x":null}]],"id":"again"})",
      R"({"zzz":{"command":1},"command":[1,2],"id":-0})",
      R"([7,{"type":"ping"},[1,2],"x",{"y":[true]}])",
      R"([[1],2])",
      R"(["only"])",
      R"({"command":"\u00e9\n","z\u0069d":1.5e3})",
      "  \"top\"  ",
      "-12",
      R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "}",
      R"([1,2,3,)" + std::string(126, '[') + std::string(126, ']') + "]",
      R"({"id":1} x)",
      R"({"id":1,"zzz":[1,2)",
  };
  // JSON punctuation, pieces of numbers and literals, and single bytes of UTF-8, where \xff can
  // never be valid.
  const std::string alphabet = "{}[],:\"\\ 0129-.eEtruefalsn\xc3\xa9\xff";
  for (const std::string& seed : seeds) {
    expect_sifted_as_read_whole(seed);
    std::mt19937_64 rng(std::hash<std::string>{}(seed));
    for (int round = 0; round < 400; ++round) {
      std::string text = seed;
      for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
        // The position may equal the size, which suits an insertion at the end; erasing and
        // replacing check for it and leave the text alone.
        const size_t at = rng() % (text.size() + 1);
        const char c = alphabet[rng() % alphabet.size()];
        switch (rng() % 3) {
          case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
          case 1: if (at < text.size()) text.erase(at, 1); break;
          default: if (at < text.size()) text[at] = c; break;
        }
      }
      expect_sifted_as_read_whole(text);
    }
  }
}

TEST(SiftedContent, CountsTheElementsItDoesNotKeep) {
  std::string text = "[1,{\"a\":[2]}";
  for (int i = 0; i < 100'000; ++i) text += ",[3,{\"b\":4}]";
  text += "]";
  auto sifted = parse_sifted(text, kEnvelopeSieve);
  ASSERT_TRUE(sifted.has_value());
  EXPECT_EQ(sifted->items.size(), 3u);
  // Two elements are written first and 100,000 are added. The three items are the two kept and the
  // null, leaving 99,999 to the counter.
  EXPECT_EQ(sequence_length(*sifted), 100'002u);
  EXPECT_EQ(sifted->items[1], JsonContent::map({}));
}

}  // namespace
}  // namespace morvex::core::json
