/*
 * Checks the table manifest codec and the rules its parts obey. Small builders assemble a valid
 * manifest from tables, levels, inherited layers and extensions; the tests encode it, change
 * chosen bytes and compare the error from decoding. A trailing checksum covers everything before
 * it, so a test aimed at a field check has to reseal the checksum after its edit. Other tests
 * build invalid parts in memory to see which rule is enforced at construction and which only at
 * encoding. Many byte offsets are derived from the exact contents of sample(), so changing that
 * manifest moves them.
 */
#include "storage/format/table_manifest.h"

#include <gtest/gtest.h>

#include "fixtures/codec_fuzz.h"
#include "storage/format/crc32.h"
#include "storage/format/table_row_split_extension.h"
#include "storage/layout.h"

namespace morvex::storage::format::table_manifest {
namespace {

using morvex::testing::reseal_trailing_crc;
using Kind = FormatError::Kind;

// The first byte tells branches apart, and the fixed 0x42 at the end gives the encoded id a
// recognisable shape. The tests that search an encoding for a branch look for both bytes.
core::BranchId branch(uint8_t tag) {
  core::BranchId::Bytes b{};
  b[0] = tag;
  b[15] = 0x42;
  return core::BranchId(b);
}
// kOwn owns the manifests built here, and kParent is the source of the inherited layers. Their
// first bytes, 1 and 2, appear again in the byte searches.
const core::BranchId kOwn = branch(1);
const core::BranchId kParent = branch(2);

Bytes key(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The defaults describe a valid table, so a test names only what it changes. Designated
// initializers must follow the declaration order, so moving a field breaks the callers.
struct RefSpec {
  std::string id;
  uint32_t order = 0;
  std::string first = "a", last = "b";
  core::BranchId owner = kOwn;
  // Goes into the object name only. A caller has to repeat here the number of the level that will
  // hold the table, as nothing else passes it on.
  uint32_t level = 0;
  // In order: bytes, rows, data blocks, the commit range and an optional timestamp range.
  TableManifestTableFacts facts{100, 10, 2, {3, 9}, TableManifestRange{1000, 2000}};
  TableManifestTableProvenance provenance = TableManifestTableProvenance::flushed();
};

TableManifestTableRef ref(const RefSpec& s) {
  char level_text[8];
  // Four padded digits, so level 3 gives "l0003". That is five characters and a terminator, which
  // fit in the eight bytes.
  std::snprintf(level_text, sizeof level_text, "l%04u", s.level);
  ObjectName object =
      ObjectName::create("tables/" + core::to_string(s.owner) + "/" + level_text + "/" + s.id).value();
  // The internal bounds are the physical ones with one byte added. As \x01 is below \x02, the
  // internal pair stays in order even when first and last are equal.
  auto bounds = TableManifestTableBounds::create(key(s.first), key(s.last), key(s.first + "\x01"),
                                                 key(s.last + "\x02"));
  EXPECT_TRUE(bounds.has_value());
  // create does not judge the facts, so a spec with a zero row count still gives a reference. The
  // encoder test depends on that.
  auto t = TableManifestTableRef::create(s.id, object, s.order, s.facts, *bounds, s.provenance);
  EXPECT_TRUE(t.has_value()) << s.id;
  return *t;
}

TableManifestLevel level(uint8_t number, std::vector<TableManifestTableRef> tables) {
  auto l = TableManifestLevel::create(number, std::move(tables));
  // The streamed text is evaluated only when the expectation fails, so error() is never asked of a
  // successful result.
  EXPECT_TRUE(l.has_value()) << l.error().to_string();
  return *l;
}

// Tables, layers and extensions are handed over out of order on purpose, so that create has
// something to sort. The own levels hold four tables and the parent's layer one.
TableManifest sample() {
  std::vector<TableManifestLevel> levels;
  // The ranges m to z and c to q overlap, which level 0 allows. After sorting, t-a comes first;
  // FirstRef depends on its short keys, its absent timestamps and its facts of 5 bytes, 1 row and
  // 1 block.
  levels.push_back(level(0, {ref({.id = "t-b", .order = 1, .first = "m", .last = "z"}),
                             ref({.id = "t-a", .order = 0, .first = "c", .last = "q",
                                  .facts = {5, 1, 1, {7, 7}, std::nullopt}})}));
  levels.push_back(level(3, {ref({.id = "t-d", .order = 1, .first = "k", .last = "p", .level = 3,
                                  .provenance = TableManifestTableProvenance::rewritten()}),
                             ref({.id = "t-c", .order = 0, .first = "a", .last = "f", .level = 3,
                                  .provenance = TableManifestTableProvenance::materialized(kParent, 12)})}));
  std::vector<TableManifestLevel> parent_levels;
  parent_levels.push_back(level(1, {ref({.id = "p-1", .order = 0, .owner = kParent, .level = 1,
                                         .provenance = {TableManifestTableProvenance::Kind::Tag4, {}, 0}})}));
  // Order 0, generation 7, fork version 12 and status 3 are the values by which
  // InheritedLayerFieldChecks finds this layer in the encoding.
  auto layer = TableManifestInheritedLayer::create(0, kParent, 7, 12, 3, std::move(parent_levels));
  EXPECT_TRUE(layer.has_value());
  auto empty_layer = TableManifestInheritedLayer::create(1, kParent, std::nullopt, 5, 0, {});
  // Five splits for the five tables, own and inherited together; the round-trip test compares the
  // two counts.
  auto split = table_row_split_extension::table_row_split_extension_section({{10, 0}, {1, 0}, {9, 1}, {8, 2}, {5, 5}});
  auto other = TableManifestExtensionSection::optional("storage.retained_history", true, Bytes(24, 9));
  auto m = TableManifest::create(kOwn, 4, 17, std::move(levels), {*empty_layer, *layer}, {*split, *other});
  EXPECT_TRUE(m.has_value()) << m.error().to_string();
  return *m;
}

Bytes encode_ok(const TableManifest& m) {
  auto b = encode_table_manifest(m);
  EXPECT_TRUE(b.has_value()) << b.error().to_string();
  // After a failed encoding the caller gets empty bytes, so the expectation above reports the
  // error and no missing value is read.
  return b.value_or(Bytes{});
}

TEST(TableManifestTest, EmptyManifestIsFiftySevenBytes) {
  auto m = TableManifest::create(kOwn, std::nullopt, 1, {}, {}, {});
  ASSERT_TRUE(m.has_value());
  Bytes bytes = encode_ok(*m);
  // The sum is 4 bytes of magic, 4 of version, 16 of branch, 1 + 8 for the generation, 8 for the
  // sequence, three counts of 4 and a checksum of 4. An absent generation still takes up its eight
  // bytes. The first stored level would begin at 53.
  ASSERT_EQ(bytes.size(), 57u);
  EXPECT_EQ(as_text(ByteSpan(bytes).first(4)), "MVTM");
  EXPECT_EQ(*decode_table_manifest(bytes), *m);
  // One byte fewer is reported as too short before the checksum is looked at.
  EXPECT_EQ(decode_table_manifest(ByteSpan(bytes).first(56)).error().to_string(),
            "table_manifest needs 57 bytes; found 56");
}

TEST(TableManifestTest, RoundTripsByteForByteInCanonicalOrder) {
  TableManifest m = sample();
  // create put everything in canonical order.
  EXPECT_EQ(m.levels()[0].tables()[0].table_identity(), "t-a");
  EXPECT_EQ(m.levels()[1].tables()[0].table_identity(), "t-c");
  EXPECT_EQ(m.inherited_layers()[0].order(), 0u);
  EXPECT_EQ(m.extensions()[0].kind(), "storage.retained_history");
  Bytes bytes = encode_ok(m);
  auto back = decode_table_manifest(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, m);
  // Equal objects alone would not show that the stored form is unique; encoding the decoded
  // manifest again has to give the same bytes.
  EXPECT_EQ(encode_ok(*back), bytes);

  std::vector<std::string> order;
  for (const TableManifestTableRef& t : back->tables_in_order()) order.push_back(t.table_identity());
  // Own tables come first, level by level, and those of the inherited layers follow. table_objects
  // uses the same positions, which is why index 4 below is p-1.
  EXPECT_EQ(order, (std::vector<std::string>{"t-a", "t-b", "t-c", "t-d", "p-1"}));
  EXPECT_EQ(back->table_objects()[4].text(), "tables/" + core::to_string(kParent) + "/l0001/p-1");
  auto splits = table_row_split_extension::decode_table_row_split_extension_section(back->extensions());
  ASSERT_TRUE(splits.has_value() && splits->has_value());
  EXPECT_EQ((*splits)->size(), back->tables_in_order().size());
}

TEST(TableManifestTest, HeaderChecksInOrder) {
  Bytes good = encode_ok(sample());
  Bytes b = good;
  // The checksum is not resealed here, so naming the magic shows that it is checked before the
  // checksum.
  b[0] = 'm';
  EXPECT_EQ(decode_table_manifest(b).error().to_string(), "table_manifest magic is invalid");
  b = good;
  b[4] = 0;
  EXPECT_EQ(decode_table_manifest(b).error().to_string(), "table_manifest version 0 is pre-V1");
  // Version 2 with a wrong checksum is refused for the version.
  b = good;
  b[4] = 2;
  EXPECT_EQ(decode_table_manifest(b).error().to_string(), "table_manifest version 2 is newer than supported version 1");
  // Damage anywhere past the version, counts included, is a checksum mismatch.
  uint32_t stored = load_u32_le(good.data() + good.size() - 4);
  // XOR with a nonzero value always changes the byte, so no round of the loop tests an undamaged
  // manifest. The loop stops short of the checksum itself.
  for (size_t at = 8; at < good.size() - 4; at += 3) {
    b = good;
    b[at] ^= 0xA5;
    ASSERT_EQ(decode_table_manifest(b).error(),
              FormatError::checksum_mismatch("table_manifest", stored, crc32(ByteSpan(b).first(b.size() - 4))))
        << at;
  }
  // Restores the checksum after the edit; without that, each case below would end as a checksum
  // mismatch and never reach its field.
  auto sealed = [&](auto edit) {
    Bytes c = good;
    edit(c);
    reseal_trailing_crc(c);
    return decode_table_manifest(c);
  };
  EXPECT_EQ(sealed([](Bytes& c) { c[24] = 2; }).error(), FormatError::invalid_bool("branch_generation", 2));
  EXPECT_EQ(sealed([](Bytes& c) { c[24] = 2; }).error().to_string(), "branch_generation has invalid boolean byte 2");
  // The sample stores generation 4. Marking it absent while its word stays nonzero is refused, and
  // so is the opposite below, present with a zero word. That leaves a single encoding for "no
  // generation".
  EXPECT_EQ(sealed([](Bytes& c) { c[24] = 0; }).error().to_string(), "branch_generation value is invalid");
  EXPECT_EQ(sealed([](Bytes& c) { std::fill(c.begin() + 25, c.begin() + 33, 0); }).error().to_string(),
            "branch_generation value is invalid");
  EXPECT_EQ(sealed([](Bytes& c) { std::fill(c.begin() + 33, c.begin() + 41, 0); }).error().to_string(),
            "manifest_sequence value is invalid");
  // The three counts sit at 41, 45 and 49. Each is set too high and reported as an invalid length,
  // not as missing bytes, so the limits come before any attempt to read the items.
  EXPECT_EQ(sealed([](Bytes& c) { ByteWriter(c).patch_u32(41, 257); }).error().to_string(),
            "level_count length is invalid");
  EXPECT_EQ(sealed([](Bytes& c) { ByteWriter(c).patch_u32(45, 4097); }).error().to_string(),
            "inherited_layer_count length is invalid");
  EXPECT_EQ(sealed([](Bytes& c) { ByteWriter(c).patch_u32(49, 65); }).error().to_string(),
            "extension_count length is invalid");
  // The extra byte goes in ahead of the checksum, so it belongs to the sealed body and is left
  // over once all the counted items have been read.
  EXPECT_EQ(sealed([](Bytes& c) { c.insert(c.end() - 4, 0); }).error(), FormatError::trailing_data("table_manifest", 1));
}

// The byte offsets of the first table reference of the sample's level 0 ("t-a").
struct FirstRef {
  // The body behind the 53-byte header starts with the number of the first level. Each later
  // offset is the one before it plus that field's width, so a change to the layout or to t-a must
  // be carried through here.
  static constexpr size_t kLevel = 53;
  static constexpr size_t kCount = kLevel + 1;
  static constexpr size_t kIdentity = kCount + 4;          // u32 len 3, "t-a"
  static constexpr size_t kObject = kIdentity + 4 + 3;     // u32 len, object text
  // Computed from the text and not written as a number, because it depends on how to_string spells
  // a branch id.
  static size_t object_len() { return ("tables/" + core::to_string(kOwn) + "/l0000/t-a").size(); }
  static size_t order() { return kObject + 4 + object_len(); }
  static size_t byte_count() { return order() + 4; }
  static size_t row_count() { return byte_count() + 8; }
  static size_t blocks() { return row_count() + 8; }
  static size_t commit() { return blocks() + 4; }
  static size_t ts_present() { return commit() + 16; }
  // Both timestamp words are stored even when the presence byte is 0, so the bounds always begin
  // 16 bytes further on.
  static size_t ts_words() { return ts_present() + 1; }
  static size_t bounds() { return ts_words() + 16; }  // "c", "q", "c\1", "q\2"
  // Each bound is a u32 length and its text: 5 bytes each for "c" and "q", 6 each for the two
  // internal keys.
  static size_t provenance() { return bounds() + 5 + 5 + 6 + 6; }
};

TEST(TableManifestTest, TableReferenceFieldChecks) {
  Bytes good = encode_ok(sample());
  // Two landmarks, the first letter of "t-a" near the start and the tag of a flushed table at the
  // end. If the offsets drift, the test stops here and does not edit the wrong bytes.
  ASSERT_EQ(good[FirstRef::kIdentity + 4], 't');
  ASSERT_EQ(good[FirstRef::provenance()], 0);
  auto sealed = [&](auto edit) {
    Bytes c = good;
    edit(c);
    reseal_trailing_crc(c);
    return decode_table_manifest(c);
  };
  // The returned lambdas outlive this call, so they must capture the offset and the value by copy.
  auto u32_at = [](size_t at, uint32_t v) { return [=](Bytes& c) { ByteWriter(c).patch_u32(at, v); }; };
  auto u64_at = [](size_t at, uint64_t v) { return [=](Bytes& c) { ByteWriter(c).patch_u64(at, v); }; };
  auto byte_at = [](size_t at, uint8_t v) { return [=](Bytes& c) { c[at] = v; }; };
  // The edits are measured against t-a. Two blocks exceed its one row, a first commit of 8 exceeds
  // its last commit of 7, and 'r' in place of 'c' puts a lower bound behind "q". In the object
  // text, index 6 is the slash after "tables". The internal lower bound's text begins at 5 + 5 + 4
  // = 14.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
    FormatError want;
  } cases[] = {
      {"table count", u32_at(FirstRef::kCount, 16385), FormatError::invalid_length("table_count")},
      {"identity length", u32_at(FirstRef::kIdentity, 257), FormatError::invalid_length("table_identity")},
      {"identity utf8", byte_at(FirstRef::kIdentity + 4, 0xFF), FormatError::invalid_utf8("table_identity")},
      {"identity slash", byte_at(FirstRef::kIdentity + 5, '/'), FormatError::invalid_value("table_identity")},
      {"identity zero", byte_at(FirstRef::kIdentity + 5, 0), FormatError::invalid_value("table_identity")},
      {"object length", u32_at(FirstRef::kObject, 1025), FormatError::invalid_length("table_object")},
      {"object utf8", byte_at(FirstRef::kObject + 4, 0xC0), FormatError::invalid_utf8("table_object")},
      {"object name", byte_at(FirstRef::kObject + 4 + 6, '.'), FormatError::invalid_value("table_object")},
      {"object not table data", byte_at(FirstRef::kObject + 4 + 46, 'x'), FormatError::invalid_value("table_object")},
      {"ts bool", byte_at(FirstRef::ts_present(), 2), FormatError::invalid_bool("timestamp_range_present", 2)},
      {"ts absent nonzero", byte_at(FirstRef::ts_words() + 3, 1), FormatError::invalid_value("timestamp_range")},
      {"byte count", u64_at(FirstRef::byte_count(), 0), FormatError::invalid_value("byte_count")},
      {"row count", u64_at(FirstRef::row_count(), 0), FormatError::invalid_value("row_count")},
      {"blocks zero", u32_at(FirstRef::blocks(), 0), FormatError::invalid_value("data_block_count")},
      {"blocks above rows", u32_at(FirstRef::blocks(), 2), FormatError::invalid_value("data_block_count")},
      {"commit range", u64_at(FirstRef::commit(), 8), FormatError::invalid_value("commit_range")},
      {"bound length", u32_at(FirstRef::bounds(), 4097), FormatError::invalid_length("physical_first")},
      {"last bound length", u32_at(FirstRef::bounds() + 5 + 5 + 6, 4097), FormatError::invalid_length("internal_last")},
      {"physical order", byte_at(FirstRef::bounds() + 4, 'r'), FormatError::invalid_value("physical_bounds")},
      {"internal order", byte_at(FirstRef::bounds() + 14, 'r'), FormatError::invalid_value("internal_bounds")},
      {"provenance tag", byte_at(FirstRef::provenance(), 5), FormatError::invalid_value("table_provenance")},
      {"table order", u32_at(FirstRef::order(), 1), FormatError::invalid_value("table_order")},
  };
  for (const Case& c : cases) {
    auto r = sealed(c.edit);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.want) << c.what << ": " << r.error().to_string();
  }
  // An absent timestamp with a nonzero word is named first, even when other facts are also wrong.
  auto both = sealed([&](Bytes& c) {
    c[FirstRef::ts_words()] = 1;
    ByteWriter(c).patch_u64(FirstRef::byte_count(), 0);
    ByteWriter(c).patch_u32(FirstRef::blocks(), 9);
  });
  // The byte count is stored ahead of the timestamp words, so the order of the errors is not the
  // order of storage.
  EXPECT_EQ(both.error().to_string(), "timestamp_range value is invalid");
}

TEST(TableManifestTest, EmptyBoundsAreRefusedByTheBoundsRule) {
  // The bounds rule names the pair, physical_bounds, whereas the decoder blames a single field
  // such as physical_first when a stored length is over the limit. For each pair the length is
  // checked before the order.
  EXPECT_EQ(TableManifestTableBounds::create({}, key("b"), key("a"), key("b")).error().to_string(),
            "physical_bounds length is invalid");
  EXPECT_EQ(TableManifestTableBounds::create(key("a"), Bytes(4097, 'z'), key("a"), key("b")).error().to_string(),
            "physical_bounds length is invalid");
  EXPECT_EQ(TableManifestTableBounds::create(key("b"), key("a"), key("a"), key("b")).error().to_string(),
            "physical_bounds value is invalid");
  EXPECT_EQ(TableManifestTableBounds::create(key("a"), key("b"), key("a"), {}).error().to_string(),
            "internal_bounds length is invalid");
  // "a" is a proper prefix of "ab" and sorts before it, so this internal pair runs backwards.
  EXPECT_EQ(TableManifestTableBounds::create(key("a"), key("b"), key("ab"), key("a")).error().to_string(),
            "internal_bounds value is invalid");
  // A proper prefix sorts first; bytes compare unsigned.
  EXPECT_TRUE(TableManifestTableBounds::create(key("a"), key("ab"), Bytes{0x7f}, Bytes{0x80}).has_value());
}

TEST(TableManifestTest, ProvenanceEdges) {
  TableManifest m = sample();
  Bytes good = encode_ok(m);
  // t-c (level 3, first table) is Materialized: its fork version is the last 8 bytes of its reference.
  size_t at = 0;
  const std::string needle = "t-c";
  // The name occurs twice, as the identity and at the end of the object text. Four bytes before
  // the identity stands the low byte of its length, 3; four bytes before the other stands the
  // character '0' of "l0003".
  for (size_t i = 0; i + 3 < good.size(); ++i)
    if (std::equal(needle.begin(), needle.end(), good.begin() + i) && good[i - 4] == 3) at = i;
  ASSERT_NE(at, 0u);
  // Scan forward to the provenance tag 3 followed by kParent's first byte.
  size_t tag = at;
  while (!(good[tag] == 3 && good[tag + 1] == 2 && good[tag + 16] == 0x42)) ++tag;
  Bytes b = good;
  // One tag byte and sixteen branch bytes come before the fork version, hence 17.
  ByteWriter(b).patch_u64(tag + 17, 0);
  reseal_trailing_crc(b);
  EXPECT_EQ(decode_table_manifest(b).error().to_string(), "materialization_fork_version value is invalid");
}

TEST(TableManifestTest, LevelAndTableOrderRules) {
  // Levels given as 1, 0: the constructor sorts them; stored that way, the decoder refuses them.
  std::vector<TableManifestLevel> levels = {level(1, {ref({.id = "x", .level = 1})}), level(0, {ref({.id = "y"})})};
  auto sorted = TableManifest::create(kOwn, std::nullopt, 1, levels, {}, {});
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(sorted->levels()[0].level(), 0);
  // Lenient from_parts keeps the order it is given, where create would sort and the strict form
  // would refuse. It is the way to get an unsorted manifest as far as the encoder, which then
  // refuses it.
  auto unsorted = TableManifest::from_parts(kOwn, std::nullopt, 1, levels, {}, {}, /*lenient=*/true);
  ASSERT_TRUE(unsorted.has_value());
  EXPECT_EQ(encode_table_manifest(*unsorted).error().to_string(), "level_order value is invalid");
  EXPECT_EQ(TableManifest::from_parts(kOwn, std::nullopt, 1, levels, {}, {}, false).error().to_string(),
            "level_order value is invalid");
  // Swap the stored levels of a good encoding: the decoder refuses the order.
  Bytes sorted_bytes = encode_ok(*sorted);
  size_t first_level = 53;
  // Even an empty level takes five bytes, its number and a u32 table count, so the search can
  // start there. It stops at number 1 followed by a count of 1.
  size_t second_level = first_level + 5;
  while (sorted_bytes[second_level] != 1 || load_u32_le(sorted_bytes.data() + second_level + 1) != 1) ++second_level;
  Bytes swapped(sorted_bytes.begin(), sorted_bytes.begin() + 53);
  // Level 1 is copied first, without the old checksum, and level 0 after it. The resize then makes
  // room for a new checksum, which resealing fills in.
  swapped.insert(swapped.end(), sorted_bytes.begin() + second_level, sorted_bytes.end() - 4);
  swapped.insert(swapped.end(), sorted_bytes.begin() + first_level, sorted_bytes.begin() + second_level);
  swapped.resize(swapped.size() + 4);
  reseal_trailing_crc(swapped);
  EXPECT_EQ(decode_table_manifest(swapped).error().to_string(), "level_order value is invalid");

  // A repeated level number is a value error and not an order error, since sorting cannot cure it.
  EXPECT_EQ(TableManifest::create(kOwn, std::nullopt, 1, {level(2, {}), level(2, {})}, {}, {}).error().to_string(),
            "level value is invalid");

  // Two level-1 tables with equal physical_first.
  std::vector<TableManifestTableRef> equal = {ref({.id = "e0", .order = 0, .first = "k", .last = "m", .level = 1}),
                                              ref({.id = "e1", .order = 1, .first = "k", .last = "n", .level = 1})};
  // Strict from_parts wants ascending starts and stops at the two equal ones. create sorts by
  // itself, so the same tables get through to the overlap check and fail there.
  EXPECT_EQ(TableManifestLevel::from_parts(1, equal, false).error().to_string(), "physical_range_order value is invalid");
  EXPECT_EQ(TableManifestLevel::create(1, equal).error().to_string(), "physical_range_overlap value is invalid");
  // Touching ranges overlap in level 1 but not in level 0.
  std::vector<TableManifestTableRef> touching = {
      ref({.id = "a0", .order = 0, .first = "a", .last = "k", .level = 1}),
      ref({.id = "a1", .order = 1, .first = "k", .last = "z", .level = 1})};
  // Bounds are inclusive: a table ending at "k" and another starting at "k" share that key.
  EXPECT_EQ(TableManifestLevel::create(1, touching).error().to_string(), "physical_range_overlap value is invalid");
  EXPECT_TRUE(TableManifestLevel::create(0, {ref({.id = "a0", .order = 0, .first = "a", .last = "k"}),
                                             ref({.id = "a1", .order = 1, .first = "k", .last = "z"})})
                  .has_value());
  // Order 2 in the second position.
  EXPECT_EQ(TableManifestLevel::create(0, {ref({.id = "o0", .order = 0}), ref({.id = "o2", .order = 2})})
                .error()
                .to_string(),
            "table_order value is invalid");
  // Level 1 stored out of key order but sorted by the constructor.
  auto by_key = TableManifestLevel::create(1, {ref({.id = "k1", .order = 1, .first = "p", .last = "q", .level = 1}),
                                               ref({.id = "k0", .order = 0, .first = "a", .last = "b", .level = 1})});
  ASSERT_TRUE(by_key.has_value());
  // At level 1 the tables are arranged by key range, and their order numbers have to agree with
  // that arrangement.
  EXPECT_EQ(by_key->tables()[0].table_identity(), "k0");
}

TEST(TableManifestTest, TableObjectBranchAndUniqueness) {
  // A table of another branch in the own levels.
  auto foreign = TableManifest::create(kOwn, std::nullopt, 1, {level(0, {ref({.id = "f", .owner = kParent})})}, {}, {});
  // Own levels accept only tables whose object name carries the manifest's own branch.
  EXPECT_EQ(foreign.error().to_string(), "table_object_branch value is invalid");
  // The same table inside an inherited layer of that branch.
  auto layer = TableManifestInheritedLayer::create(0, kParent, std::nullopt, 3, 0,
                                                   {level(0, {ref({.id = "f", .owner = kParent})})});
  ASSERT_TRUE(layer.has_value());
  EXPECT_TRUE(TableManifest::create(kOwn, std::nullopt, 1, {}, {*layer}, {}).has_value());
  // The same identity in the own levels and in a layer.
  auto own_f = TableManifest::create(kOwn, std::nullopt, 1, {level(0, {ref({.id = "f"})})}, {*layer}, {});
  // The objects differ, since each name contains its branch, yet the identity must be unique
  // across own levels and layers together.
  EXPECT_EQ(own_f.error().to_string(), "table_identity value is invalid");
  // A table object that is not a table data object.
  auto bounds = TableManifestTableBounds::create(key("a"), key("b"), key("a"), key("b")).value();
  // Each text is a well-formed object name, so the unwrapping succeeds and the refusal comes from
  // the table reference.
  for (const char* name : {"tables/x/manifest", "wal/0000000000000001", "tables/x/l7/t"}) {
    auto t = TableManifestTableRef::create("t", ObjectName::create(name).value(), 0, {1, 1, 1, {1, 1}, {}}, bounds,
                                           TableManifestTableProvenance::flushed());
    EXPECT_EQ(t.error().to_string(), "table_object value is invalid") << name;
  }
  // Two layers from the same source at the same fork version.
  auto l0 = TableManifestInheritedLayer::create(0, kParent, std::nullopt, 3, 0, {});
  auto l1 = TableManifestInheritedLayer::create(1, kParent, std::nullopt, 3, 1, {});
  EXPECT_EQ(TableManifest::create(kOwn, std::nullopt, 1, {}, {*l0, *l1}, {}).error().to_string(),
            "inherited_layer_source value is invalid");
  // The fork version differs from l0's, so the rule on equal sources stays out of the way. Order 2
  // in the second position is then the only fault.
  auto l2 = TableManifestInheritedLayer::create(2, kParent, std::nullopt, 4, 1, {});
  EXPECT_EQ(TableManifest::create(kOwn, std::nullopt, 1, {}, {*l0, *l2}, {}).error().to_string(),
            "inherited_layer_order value is invalid");
  // A missing generation is passed as nullopt; a generation of zero is refused, here and for the
  // manifest itself.
  EXPECT_EQ(TableManifestInheritedLayer::create(0, kParent, 0, 3, 0, {}).error().to_string(),
            "source_branch_generation value is invalid");
  EXPECT_EQ(TableManifestInheritedLayer::create(0, kParent, std::nullopt, 0, 0, {}).error().to_string(),
            "inherited_fork_version value is invalid");
  EXPECT_EQ(TableManifest::create(kOwn, 0, 1, {}, {}, {}).error().to_string(), "branch_generation value is invalid");
  EXPECT_EQ(TableManifest::create(kOwn, std::nullopt, 0, {}, {}, {}).error().to_string(),
            "manifest_sequence value is invalid");
}

TEST(TableManifestTest, InheritedLayerFieldChecks) {
  TableManifest m = sample();
  Bytes good = encode_ok(m);
  // The first stored layer (order 0, kParent, generation 7, fork 12, status 3) follows the own levels.
  size_t at = 0;
  // A layer starts with its order, then the branch at 4 to 19, the presence byte at 20, the
  // generation at 21, the fork version at 29, the status at 37 and the level count at 38. That
  // makes 42 bytes, hence the loop bound. Five matching landmarks keep the search from stopping
  // inside a table reference.
  for (size_t i = 53; i + 42 < good.size(); ++i) {
    if (load_u32_le(good.data() + i) == 0 && good[i + 4] == 2 && good[i + 19] == 0x42 && good[i + 20] == 1 &&
        good[i + 21] == 7) {
      at = i;
      break;
    }
  }
  ASSERT_NE(at, 0u);
  auto sealed = [&](auto edit) {
    Bytes c = good;
    edit(c);
    reseal_trailing_crc(c);
    return decode_table_manifest(c);
  };
  EXPECT_EQ(sealed([&](Bytes& c) { c[at + 20] = 9; }).error(), FormatError::invalid_bool("source_branch_generation", 9));
  // The word behind the presence byte still holds 7, and a generation marked absent must be zero.
  EXPECT_EQ(sealed([&](Bytes& c) { c[at + 20] = 0; }).error().to_string(), "source_branch_generation value is invalid");
  EXPECT_EQ(sealed([&](Bytes& c) { ByteWriter(c).patch_u64(at + 29, 0); }).error().to_string(),
            "inherited_fork_version value is invalid");
  EXPECT_EQ(sealed([&](Bytes& c) { c[at + 37] = 4; }).error().to_string(), "inherited_layer_status value is invalid");
  EXPECT_EQ(sealed([&](Bytes& c) { ByteWriter(c).patch_u32(at + 38, 257); }).error().to_string(),
            "inherited_level_count length is invalid");
  // The first stored layer has to carry order 0, like the first table of a level.
  EXPECT_EQ(sealed([&](Bytes& c) { ByteWriter(c).patch_u32(at, 1); }).error().to_string(),
            "inherited_layer_order value is invalid");
}

TEST(TableManifestTest, ExtensionRulesInsideTheManifest) {
  auto a = TableManifestExtensionSection::optional("a.kind", true, {1}).value();
  auto b = TableManifestExtensionSection::optional("b.kind", false, {}).value();
  auto sorted = TableManifest::create(kOwn, std::nullopt, 1, {}, {}, {b, a});
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(sorted->extensions()[0].kind(), "a.kind");
  EXPECT_EQ(TableManifest::create(kOwn, std::nullopt, 1, {}, {}, {a, a}).error().to_string(),
            "extension_kind value is invalid");
  // As with levels, the lenient form keeps the wrong order so that the encoder's own check can be
  // seen.
  auto unsorted = TableManifest::from_parts(kOwn, std::nullopt, 1, {}, {}, {b, a}, /*lenient=*/true);
  ASSERT_TRUE(unsorted.has_value());
  EXPECT_EQ(encode_table_manifest(*unsorted).error().to_string(), "extension_order value is invalid");
  // The same bytes written out of order are refused by the decoder.
  Bytes bytes = encode_ok(*sorted);
  Bytes sa, sb;
  ASSERT_TRUE(encode_extension_section(a, sa));
  ASSERT_TRUE(encode_extension_section(b, sb));
  // Without levels or layers the extensions begin right after the 53 bytes of header, so the two
  // sections can be exchanged without any search.
  Bytes swapped(bytes.begin(), bytes.begin() + 53);
  swapped.insert(swapped.end(), sb.begin(), sb.end());
  swapped.insert(swapped.end(), sa.begin(), sa.end());
  swapped.resize(swapped.size() + 4);
  reseal_trailing_crc(swapped);
  EXPECT_EQ(decode_table_manifest(swapped).error().to_string(), "extension_order value is invalid");
  Bytes flags = bytes;
  // Behind the header come a four-byte length and the six letters of "a.kind", then the flag byte.
  // 3 is the valid flag 2 with an unknown bit added.
  flags[53 + 4 + 6] = 3;
  reseal_trailing_crc(flags);
  EXPECT_EQ(decode_table_manifest(flags).error(), FormatError::unsupported_flags("table_manifest", 3));
}

TEST(TableManifestTest, TableCountLimits) {
  std::vector<TableManifestTableRef> tables;
  tables.reserve(16385);
  // The tables all share the default range a to b, which only level 0 permits; on a higher level
  // the overlap would be an error of its own.
  for (uint32_t i = 0; i < 16385; ++i) tables.push_back(ref({.id = "t" + std::to_string(i), .order = i}));
  EXPECT_EQ(TableManifestLevel::from_parts(0, tables, false).error().to_string(), "table_count length is invalid");
  tables.pop_back();
  auto full = TableManifestLevel::from_parts(0, std::move(tables), false);
  ASSERT_TRUE(full.has_value());
  std::vector<TableManifestLevel> levels;
  levels.push_back(std::move(*full));
  auto m = TableManifest::from_parts(kOwn, std::nullopt, 1, std::move(levels), {}, {}, false);
  ASSERT_TRUE(m.has_value());
  Bytes bytes = encode_ok(*m);
  auto back = decode_table_manifest(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->levels()[0].tables().size(), 16384u);

  // A level declaring 1,000 tables with fewer than 82,000 bytes left.
  auto empty = TableManifest::create(kOwn, std::nullopt, 1, {level(0, {})}, {}, {});
  Bytes small = encode_ok(*empty);
  // With a single level at 53, its table count starts at 54.
  ByteWriter(small).patch_u32(54, 1000);
  small.insert(small.end() - 4, 500, 0);
  reseal_trailing_crc(small);
  // A reference takes at least 82 bytes even with empty texts, so 1000 of them need 82000, while
  // the inserted zeros leave 500. The count is weighed against the remaining bytes before the
  // first table is read.
  EXPECT_EQ(decode_table_manifest(small).error(), FormatError::insufficient_bytes("table_manifest", 82000, 500));
}

TEST(TableManifestTest, TotalTableCountLimit) {
  // Four full levels of own tables and one more table: the 65,537th is refused.
  std::vector<TableManifestLevel> levels;
  for (uint8_t l = 0; l < 5; ++l) {
    std::vector<TableManifestTableRef> tables;
    // 4 * 16384 + 1 is 65537. Each level stays within its own limit, so only the total can be
    // refused.
    uint32_t count = l < 4 ? 16384 : 1;
    tables.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      // Levels above 0 need separate, ascending ranges. Numbers from 100000 up stay six digits
      // wide, so the text order follows i, and the endings a and b keep each range clear of the
      // next.
      std::string k = std::to_string(100000 + i);
      tables.push_back(ref({.id = "t" + std::to_string(l) + "-" + std::to_string(i), .order = i, .first = k + "a",
                            .last = k + "b", .level = l}));
    }
    levels.push_back(*TableManifestLevel::from_parts(l, std::move(tables), false));
  }
  EXPECT_EQ(TableManifest::from_parts(kOwn, std::nullopt, 1, std::move(levels), {}, {}, false).error().to_string(),
            "total_table_count length is invalid");
}

TEST(TableManifestTest, EncoderRefusesWhatTheDecoderWouldRefuse) {
  // Wraps a single table in the smallest manifest, at the level that its spec names.
  auto one = [](RefSpec s) { return TableManifest::create(kOwn, std::nullopt, 1, {level(s.level, {ref(s)})}, {}, {}); };
  struct Case {
    RefSpec spec;
    const char* message;
  } cases[] = {
      {{.id = "z", .facts = {0, 1, 1, {1, 1}, {}}}, "byte_count value is invalid"},
      {{.id = "z", .facts = {1, 0, 1, {1, 1}, {}}}, "row_count value is invalid"},
      {{.id = "z", .facts = {1, 3, 4, {1, 1}, {}}}, "data_block_count value is invalid"},
      {{.id = "z", .facts = {1, 3, 3, {2, 1}, {}}}, "commit_range value is invalid"},
      {{.id = "z", .facts = {1, 3, 3, {1, 1}, TableManifestRange{5, 4}}}, "timestamp_range value is invalid"},
      {{.id = "z", .provenance = TableManifestTableProvenance::materialized(kParent, 0)},
       "materialization_fork_version value is invalid"},
  };
  for (const Case& c : cases) {
    auto m = one(c.spec);
    // Building the manifest must succeed despite the bad facts, or the case would never reach the
    // encoder it is meant for.
    ASSERT_TRUE(m.has_value());
    auto bytes = encode_table_manifest(*m);
    ASSERT_FALSE(bytes.has_value()) << c.message;
    EXPECT_EQ(bytes.error().to_string(), c.message);
  }
  // The same shape with sound facts encodes, so the refusals above come from the altered values.
  // Three blocks for three rows is the highest count allowed.
  auto ok = one({.id = "z", .facts = {1, 3, 3, {1, 1}, {}}});
  EXPECT_TRUE(encode_table_manifest(*ok).has_value());
  auto status = TableManifestInheritedLayer::create(0, kParent, std::nullopt, 3, 4, {});
  auto m = TableManifest::create(kOwn, std::nullopt, 1, {}, {*status}, {});
  // The layer accepts status 4 when it is built, and the encoder refuses it, as the decoder does.
  EXPECT_EQ(encode_table_manifest(*m).error().to_string(), "inherited_layer_status value is invalid");
}

TEST(TableManifestTest, TruncationAtEveryLength) {
  Bytes good = encode_ok(sample());
  const size_t body = good.size() - 4;
  for (size_t cut = 0; cut < good.size(); ++cut) {
    auto r = decode_table_manifest(ByteSpan(good).first(cut));
    ASSERT_FALSE(r.has_value());
    // A prefix under 57 bytes fails on its size alone. From 57 on, its last four bytes are taken
    // for the checksum, which does not match.
    if (cut < 57) {
      EXPECT_EQ(r.error(), FormatError::insufficient_bytes("table_manifest", 57, cut));
    } else {
      EXPECT_EQ(r.error().kind(), Kind::ChecksumMismatch) << cut;
    }
    // Below 53, adding four checksum bytes would still give less than 57 and repeat the size
    // error. At body nothing is missing, and resealing would restore the good manifest.
    if (cut < 53 || cut >= body) continue;
    Bytes sealed(good.begin(), good.begin() + cut);
    sealed.resize(cut + 4);
    reseal_trailing_crc(sealed);
    auto s = decode_table_manifest(sealed);
    ASSERT_FALSE(s.has_value()) << cut;
    ASSERT_EQ(s.error().kind(), Kind::InsufficientBytes) << cut << ": " << s.error().to_string();
    // Either a field runs past the body, or a level's declared tables cannot fit.
    bool field = s.error().second() == cut && s.error().first() > cut && s.error().first() <= body;
    // With a cut at 60, level 0 declares two tables that need 2 * 82 = 164 bytes, while only the 2
    // bytes after its count remain. Both numbers are then relative to that point and are not
    // offsets in the manifest.
    bool level_fit = s.error().first() % 82 == 0 && s.error().second() < s.error().first();
    EXPECT_TRUE(field || level_fit) << cut << ": " << s.error().to_string();
  }
}

TEST(TableManifestTest, MutatedBytesNeverDecodeToSomethingElse) {
  Bytes good = encode_ok(sample());
  auto decode = [](ByteSpan b) { return decode_table_manifest(b); };
  auto encode = [](const TableManifest& m) { return encode_table_manifest(m); };
  // Only this run has to return a number above zero; the result of the second run, with the flag
  // set to false, is not examined.
  EXPECT_GT(morvex::testing::fuzz_decoder(good, decode, encode, true, 0x7AB1E, 4000), 0);
  morvex::testing::fuzz_decoder(good, decode, encode, false, 0x7AB1F, 500);
}

}  // namespace
}  // namespace morvex::storage::format::table_manifest
