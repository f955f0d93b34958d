/*
 * Pins down the object naming scheme in both directions: builders turn ids, levels and branch
 * names into object names, and classifiers turn names back into their parts. Builder tests compare
 * exact texts and exact refusals, classifier tests separate names of another kind from malformed
 * ones, and a round-trip test joins the two sides. The expected strings are the stored naming
 * format, so a changed string here means that existing objects would no longer be found under the
 * new names.
 */
#include "storage/layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace morvex::storage {
namespace {

// For texts that are valid object names, which is a weaker demand than fitting the layout: "wal/1"
// passes here and is refused only by the WAL classifier. Input that object names themselves refuse
// must not be passed, because the result is dereferenced.
ObjectName name_of(std::string_view text) {
  auto name = ObjectName::create(text);
  EXPECT_TRUE(name.has_value()) << text;
  return *name;
}

// Folds success and failure into one string, so a builder that fails shows its message in the test
// output. The "error: " text contains a space, a byte that object names refuse, so it cannot be
// mistaken for a name.
std::string text_of(const Result<ObjectName, LayoutError>& result) {
  if (!result) return "error: " + result.error().to_string();
  return result->text();
}

// Ids are written as 16 lower-case hex digits and levels as four decimal digits, both padded with
// zeros. Decimal 161 is 0xa1 and so gives 00000000000000a1. The fixed width also makes the text
// order of such names equal to their numeric order.
TEST(ObjectLayoutTest, BuildersProduceTheirNames) {
  EXPECT_EQ(text_of(ObjectLayout::writer_lock()), "locks/writer");
  EXPECT_EQ(text_of(ObjectLayout::database_manifest()), "manifest/current");
  EXPECT_EQ(text_of(ObjectLayout::branch_catalog_manifest()), "manifest/branch-catalog");
  EXPECT_EQ(text_of(ObjectLayout::pending_releases_manifest()), "manifest/pending-releases");
  EXPECT_EQ(text_of(ObjectLayout::wal_watermark()), "meta/wal-watermark");
  EXPECT_EQ(text_of(ObjectLayout::wal_segment(0)), "wal/0000000000000000");
  EXPECT_EQ(text_of(ObjectLayout::wal_segment(UINT64_MAX)), "wal/ffffffffffffffff");
  EXPECT_EQ(text_of(ObjectLayout::wal_segment_metadata(0xa1)), "meta/wal/00000000000000a1");
  EXPECT_EQ(text_of(ObjectLayout::wal_tail_aside(0xa1, 0x1f4)), "meta/wal-tail/00000000000000a1-00000000000001f4");
  EXPECT_EQ(text_of(ObjectLayout::snapshot(161)), "snapshots/00000000000000a1");
  EXPECT_EQ(text_of(ObjectLayout::branch_table_manifest("b")), "tables/b/manifest");
  EXPECT_EQ(text_of(ObjectLayout::table_object("b", 3, "t")), "tables/b/l0003/t");
  EXPECT_EQ(text_of(ObjectLayout::table_object("b", 0, "t")), "tables/b/l0000/t");
  EXPECT_EQ(text_of(ObjectLayout::table_object("b", 9999, "t1")), "tables/b/l9999/t1");
  EXPECT_EQ(text_of(ObjectLayout::quarantine_manifest("b")), "quarantine/b/manifest");
  // Only the exact id "manifest" is reserved in quarantine; a longer id that starts with it is an
  // ordinary object.
  EXPECT_EQ(text_of(ObjectLayout::quarantine_object("b", "manifest2")), "quarantine/b/manifest2");
  auto prefix = ObjectLayout::branch_quarantine_prefix("b");
  ASSERT_TRUE(prefix.has_value());
  EXPECT_EQ(prefix->text(), "quarantine/b/");
  EXPECT_EQ(debug_string(*prefix), "ObjectPrefix(\"quarantine/b/\")");
  EXPECT_TRUE(prefix->matches(name_of("quarantine/b/x")));
  // The trailing slash in the prefix is what keeps branch "b" from also matching the objects of
  // branch "bb".
  EXPECT_FALSE(prefix->matches(name_of("quarantine/bb/x")));
}

TEST(ObjectLayoutTest, BuildersRefuseBadComponentsWithExactMessages) {
  // One byte over the limit for a component on its own, so it fails before any joining. The
  // 1024-byte id further down passes that check and fails only as a whole name: "tables/b/l0001/"
  // adds 15 bytes, giving 1039.
  std::string long_id(1025, 'a');
  // Rows with several bad arguments fix the order of the checks: branch, then table id, then
  // level, then the length of the joined name. For example, branch "." with level 10000 and an
  // empty table id reports only the branch. In quarantine_object the branch likewise comes before
  // the reserved id.
  struct Case {
    Result<ObjectName, LayoutError> result;
    LayoutError::Kind kind;
    const char* message;
  } cases[] = {
      {ObjectLayout::table_object("", 1, "t"), LayoutError::Kind::EmptyComponent, "branch component is empty"},
      {ObjectLayout::table_object("a/b", 1, "t"), LayoutError::Kind::ComponentContainsSeparator,
       "branch component must not contain '/'"},
      {ObjectLayout::table_object("b", 1, ".."), LayoutError::Kind::InvalidComponent,
       "table component is invalid: object name contains a traversal component"},
      {ObjectLayout::table_object("b", 1, ""), LayoutError::Kind::EmptyComponent, "table component is empty"},
      {ObjectLayout::table_object("b", 10000, "t"), LayoutError::Kind::LevelOutOfRange,
       "table level 10000 exceeds maximum 9999"},
      {ObjectLayout::table_object("b", UINT32_MAX, "t"), LayoutError::Kind::LevelOutOfRange,
       "table level 4294967295 exceeds maximum 9999"},
      // Arguments are checked in order, before the level.
      {ObjectLayout::table_object(".", 10000, ""), LayoutError::Kind::InvalidComponent,
       "branch component is invalid: object name contains a traversal component"},
      {ObjectLayout::table_object("b", 10000, "x y"), LayoutError::Kind::InvalidComponent,
       "table component is invalid: object name contains invalid byte 0x20"},
      {ObjectLayout::table_object("b", 1, long_id), LayoutError::Kind::InvalidComponent,
       "table component is invalid: object name is 1025 bytes; maximum is 1024 bytes"},
      // Each part fits but the whole name does not.
      {ObjectLayout::table_object("b", 1, std::string(1024, 'a')), LayoutError::Kind::InvalidObjectName,
       "invalid object name: object name is 1039 bytes; maximum is 1024 bytes"},
      {ObjectLayout::branch_table_manifest("a b"), LayoutError::Kind::InvalidComponent,
       "branch component is invalid: object name contains invalid byte 0x20"},
      {ObjectLayout::quarantine_manifest(""), LayoutError::Kind::EmptyComponent, "branch component is empty"},
      {ObjectLayout::quarantine_object("b", "manifest"), LayoutError::Kind::InvalidObjectShape,
       "invalid quarantine object shape: quarantine object id is reserved for inventory manifest"},
      {ObjectLayout::quarantine_object("b", "x/y"), LayoutError::Kind::ComponentContainsSeparator,
       "quarantine object component must not contain '/'"},
      {ObjectLayout::quarantine_object("", "manifest"), LayoutError::Kind::EmptyComponent,
       "branch component is empty"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.message;
    // Kind and message are compared separately, since several rows share a kind but differ in the
    // component they name.
    EXPECT_EQ(c.result.error().kind(), c.kind) << c.message;
    EXPECT_EQ(c.result.error().to_string(), c.message);
  }
  // Prefixes apply the same branch check as full names do, so a slash cannot smuggle in a second
  // component.
  EXPECT_EQ(ObjectLayout::branch_quarantine_prefix("x/y").error().to_string(),
            "branch component must not contain '/'");
  // The debug form names the kind and its fields, where to_string gives a sentence.
  EXPECT_EQ(ObjectLayout::table_object("b", 10000, "t").error().debug_string(),
            "LevelOutOfRange { level: 10000, max: 9999 }");
}

// Each component is checked by itself, then all are joined with a slash after every one, including
// the last. Errors name an "object-prefix component" because this function does not know which
// role a component plays.
TEST(ObjectLayoutTest, ObjectPrefixJoinsComponentsAndRefusesBadOnes) {
  auto prefix = object_prefix({"quarantine", "b"});
  ASSERT_TRUE(prefix.has_value());
  EXPECT_EQ(prefix->text(), "quarantine/b/");
  EXPECT_EQ(object_prefix({"tables"})->text(), "tables/");
  EXPECT_EQ(object_prefix({"quarantine", ""}).error().to_string(), "object-prefix component is empty");
  EXPECT_EQ(object_prefix({"a/b"}).error().to_string(), "object-prefix component must not contain '/'");
  EXPECT_EQ(object_prefix({".."}).error().to_string(),
            "object-prefix component is invalid: object name contains a traversal component");
  // The component alone has exactly the permitted 1024 bytes; the slash added after it makes 1025.
  // The view refers to a temporary string, which lives long enough because it is destroyed only at
  // the end of the full expression.
  EXPECT_EQ(object_prefix({std::string_view(std::string(1024, 'a'))}).error().to_string(),
            "invalid object name: object name is 1025 bytes; maximum is 1024 bytes");
}

// The family depends on the first component alone, compared whole and with case. So "metadata/x"
// is not Meta, "Wal/..." is not Wal and "x/wal" has no family. The rest of the name is not judged:
// "wal/x" counts as Wal although the WAL classifier would refuse it.
TEST(ObjectLayoutTest, FamilyFromFirstComponentExactly) {
  struct Case {
    const char* text;
    std::optional<ObjectFamily> family;
  } cases[] = {
      {"tmp/x", ObjectFamily::Temporary}, {"meta", ObjectFamily::Meta},
      {"metadata/x", std::nullopt},       {"Wal/0000000000000000", std::nullopt},
      {"manifest/current", ObjectFamily::Manifest}, {"wal/x", ObjectFamily::Wal},
      {"tables/b/manifest", ObjectFamily::Tables},  {"snapshots/x", ObjectFamily::Snapshots},
      {"quarantine/b", ObjectFamily::Quarantine},   {"locks/writer", ObjectFamily::Locks},
      {"meta/wal/x", ObjectFamily::Meta},           {"x/wal", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(family_from_object_name(name_of(c.text)), c.family) << c.text;
  // The two conversions differ on purpose here: to_string gives the component used in names,
  // debug_string the enumerator.
  EXPECT_EQ(to_string(ObjectFamily::Temporary), "tmp");
  EXPECT_EQ(debug_string(ObjectFamily::Temporary), "Temporary");
}

// A classifier has three outcomes: an id, an empty optional for a name outside its family, or an
// error for a name inside the family with a wrong shape. The leading * unwraps the result, so what
// is compared is the optional. A foreign name is therefore no error, and mixed names can be passed
// through.
TEST(ObjectLayoutTest, ClassifyWalAndSnapshotObjects) {
  EXPECT_EQ(*ObjectLayout::classify_wal_object(name_of("wal/00000000000000a1")), std::optional<uint64_t>(0xa1));
  EXPECT_EQ(*ObjectLayout::classify_wal_object(name_of("wal/ffffffffffffffff")), std::optional<uint64_t>(UINT64_MAX));
  EXPECT_EQ(*ObjectLayout::classify_wal_object(name_of("walx/00000000000000a1")), std::nullopt);
  EXPECT_EQ(*ObjectLayout::classify_wal_object(name_of("meta/wal/00000000000000a1")), std::nullopt);
  EXPECT_EQ(*ObjectLayout::classify_snapshot_object(name_of("snapshots/00000000000000a1")),
            std::optional<uint64_t>(161));
  EXPECT_EQ(*ObjectLayout::classify_snapshot_object(name_of("wal/00000000000000a1")), std::nullopt);
  // Ids are accepted only in the form that the builders write. Upper-case digits, missing padding
  // and a seventeenth digit are all refused, which leaves one valid name for each id.
  struct Case {
    const char* text;
    const char* message;
  } wal_failures[] = {
      {"wal", "invalid wal object shape: missing object role components"},
      {"wal/00000000000000A1", "invalid wal object shape: segment id"},
      {"wal/1", "invalid wal object shape: segment id"},
      {"wal/000000000000000a1", "invalid wal object shape: segment id"},
      {"wal/000000000000000g", "invalid wal object shape: segment id"},
      {"wal/00000000000000a1/x", "invalid wal object shape: WAL segment objects must have one segment id component"},
  }, snapshot_failures[] = {
      {"snapshots", "invalid snapshots object shape: missing object role components"},
      {"snapshots/1", "invalid snapshots object shape: snapshot id"},
      {"snapshots/00000000000000a1/x",
       "invalid snapshots object shape: snapshot objects must have one snapshot id component"},
  };
  for (const auto& c : wal_failures) {
    auto r = ObjectLayout::classify_wal_object(name_of(c.text));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.message);
    // The error carries the family as well as the text, so a caller need not parse the message.
    EXPECT_EQ(r.error().family(), ObjectFamily::Wal);
  }
  for (const auto& c : snapshot_failures) {
    auto r = ObjectLayout::classify_snapshot_object(name_of(c.text));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.message);
  }
}

TEST(ObjectLayoutTest, ClassifyWalTailAsideObjects) {
  using Shape = std::optional<WalTailAsideShape>;
  EXPECT_EQ(*ObjectLayout::classify_wal_tail_aside(name_of("meta/wal-tail/00000000000000a1-00000000000001f4")),
            Shape(WalTailAsideShape{0xa1, 0x1f4}));
  // These names are well formed but belong to something else, some of them in the same meta
  // family, so they give an empty optional. The second component must be exactly "wal-tail" before
  // shape errors apply.
  for (const char* other : {"meta/wal/00000000000000a1", "meta/wal-watermark", "wal/00000000000000a1",
                            "meta/wal-tailx/00000000000000a1-00000000000001f4"}) {
    EXPECT_EQ(*ObjectLayout::classify_wal_tail_aside(name_of(other)), std::nullopt) << other;
  }
  // The shape as a whole is checked first, so a missing dash, an underscore or an extra component
  // gives the general message. Once that holds, each half is checked by itself and the error tells
  // whether the segment id or the offset was bad.
  struct Case {
    const char* text;
    const char* message;
  } failures[] = {
      {"meta/wal-tail/x", "invalid meta object shape: WAL tail objects must have one <segment id>-<offset> component"},
      {"meta/wal-tail/00000000000000a1-00000000000001f4/x",
       "invalid meta object shape: WAL tail objects must have one <segment id>-<offset> component"},
      {"meta/wal-tail/00000000000000a1_00000000000001f4",
       "invalid meta object shape: WAL tail objects must have one <segment id>-<offset> component"},
      {"meta/wal-tail/00000000000000A1-00000000000001f4", "invalid meta object shape: WAL tail segment id"},
      {"meta/wal-tail/00000000000000a1-0000000000001f4g", "invalid meta object shape: WAL tail offset"},
  };
  for (const auto& c : failures) {
    auto r = ObjectLayout::classify_wal_tail_aside(name_of(c.text));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.message);
  }
}

TEST(ObjectLayoutTest, ClassifyTableObjects) {
  // Shapes borrow from the classified name, which must outlive them.
  ObjectName data_name = name_of("tables/b/l0001/t");
  auto data = ObjectLayout::classify_table_object(data_name);
  ASSERT_TRUE(data.has_value() && data->has_value());
  EXPECT_EQ(**data, (TableObjectShape{TableObjectShape::Kind::TableData, "b", 1, "t"}));
  // The name is a temporary that is gone after this statement, so only the level, a plain number,
  // is read from the shape afterwards.
  auto top = ObjectLayout::classify_table_object(name_of("tables/b/l9999/t"));
  EXPECT_EQ((*top)->level, 9999u);
  ObjectName manifest_name = name_of("tables/b/manifest");
  auto manifest = ObjectLayout::classify_table_object(manifest_name);
  ASSERT_TRUE(manifest.has_value() && manifest->has_value());
  // A manifest shape reports level 0 and an empty table id. Level 0 is also a real level (l0000),
  // so code must look at the kind to tell the two apart.
  EXPECT_EQ(**manifest, (TableObjectShape{TableObjectShape::Kind::BranchManifest, "b", 0, {}}));
  EXPECT_EQ(*ObjectLayout::classify_table_object(name_of("tablesx/b/manifest")), std::nullopt);
  EXPECT_EQ(*ObjectLayout::classify_table_object(name_of("wal/0000000000000000")), std::nullopt);
  // With three components the last must be "manifest"; with four the third must be a lower-case l
  // and exactly four decimal digits. Each level therefore has a single spelling: 7 is l0007, never
  // l7 or l00007.
  struct Case {
    const char* text;
    const char* message;
  } failures[] = {
      {"tables", "invalid tables object shape: missing object role components"},
      {"tables/b", "invalid tables object shape: table objects must be a branch manifest or table data object"},
      {"tables/b/x", "invalid tables object shape: table objects must be a branch manifest or table data object"},
      {"tables/b/l0001/t/u",
       "invalid tables object shape: table objects must be a branch manifest or table data object"},
      {"tables/b/l7/t", "invalid tables object shape: table level must use l0000 encoding"},
      {"tables/b/l00007/t", "invalid tables object shape: table level must use l0000 encoding"},
      {"tables/b/L0007/t", "invalid tables object shape: table level must use l0000 encoding"},
      {"tables/b/l000a/t", "invalid tables object shape: table level must use l0000 encoding"},
  };
  for (const auto& c : failures) {
    auto r = ObjectLayout::classify_table_object(name_of(c.text));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.message);
  }
}

TEST(ObjectLayoutTest, EveryBuiltNameClassifiesBackToItsParts) {
  for (uint64_t id : {uint64_t{0}, uint64_t{1}, uint64_t{0xdeadbeef}, UINT64_MAX}) {
    EXPECT_EQ(*ObjectLayout::classify_wal_object(*ObjectLayout::wal_segment(id)), std::optional<uint64_t>(id));
    EXPECT_EQ(*ObjectLayout::classify_snapshot_object(*ObjectLayout::snapshot(id)), std::optional<uint64_t>(id));
    // Segment metadata carries the same id but lives under "meta/", so it must not be taken for a
    // segment.
    EXPECT_EQ(*ObjectLayout::classify_wal_object(*ObjectLayout::wal_segment_metadata(id)), std::nullopt);
    // The offset is UINT64_MAX - id, which never equals id because UINT64_MAX is odd. A classifier
    // that swapped the two halves would fail for every id in the loop.
    EXPECT_EQ(*ObjectLayout::classify_wal_tail_aside(*ObjectLayout::wal_tail_aside(id, UINT64_MAX - id)),
              std::optional<WalTailAsideShape>(WalTailAsideShape{id, UINT64_MAX - id}));
  }
  // Dashes in the branch, and a dash and a dot in the table id, check that such characters survive
  // the trip and are not taken as separators.
  const char* branch = "0189c7a2-55b4-7c1e-8d3a-0123456789ab";
  for (uint32_t level : {0u, 1u, 42u, 9999u}) {
    // Kept in a variable because the shape compared below borrows its branch and table texts from
    // this name.
    auto name = *ObjectLayout::table_object(branch, level, "t-01.sst");
    EXPECT_EQ(**ObjectLayout::classify_table_object(name),
              (TableObjectShape{TableObjectShape::Kind::TableData, branch, level, "t-01.sst"}));
  }
  auto shape = ObjectLayout::classify_quarantine_object_shape(*ObjectLayout::quarantine_object(branch, "obj"));
  EXPECT_EQ(shape->kind, QuarantineObjectShape::Kind::Object);
  EXPECT_EQ(ObjectLayout::classify_quarantine_object_shape(*ObjectLayout::quarantine_manifest(branch))->kind,
            QuarantineObjectShape::Kind::Manifest);
  // Ties builders to family_from_object_name: a builder that wrote its name under another first
  // component would fail here.
  struct Family {
    Result<ObjectName, LayoutError> name;
    ObjectFamily family;
  } families[] = {
      {ObjectLayout::writer_lock(), ObjectFamily::Locks},
      {ObjectLayout::database_manifest(), ObjectFamily::Manifest},
      {ObjectLayout::wal_watermark(), ObjectFamily::Meta},
      {ObjectLayout::wal_segment_metadata(1), ObjectFamily::Meta},
      {ObjectLayout::wal_segment(1), ObjectFamily::Wal},
      {ObjectLayout::snapshot(1), ObjectFamily::Snapshots},
      {ObjectLayout::branch_table_manifest("b"), ObjectFamily::Tables},
      {ObjectLayout::quarantine_manifest("b"), ObjectFamily::Quarantine},
  };
  for (const auto& f : families) EXPECT_EQ(family_from_object_name(*f.name), f.family) << f.name->text();
}

// Quarantine differs from the other classifiers: a malformed name is returned as a shape of kind
// Malformed, not as an error, and keeps the parts that could be read. Only names outside the
// family give an empty optional.
TEST(ObjectLayoutTest, ClassifyQuarantineShapes) {
  using QK = QuarantineObjectShape::Kind;
  struct Case {
    const char* text;
    // The last field is true when components follow the object id. Anything past that point is not
    // kept, so "quarantine/b/x/y" and "quarantine/b/x/y/z" yield equal shapes. For a manifest the
    // object id stays empty, since the kind already says it.
    std::optional<QuarantineObjectShape> shape;
  } cases[] = {
      {"quarantine", QuarantineObjectShape{QK::Malformed, std::nullopt, std::nullopt, false}},
      {"quarantine/b", QuarantineObjectShape{QK::Malformed, "b", std::nullopt, false}},
      {"quarantine/b/x/y", QuarantineObjectShape{QK::Malformed, "b", "x", true}},
      {"quarantine/b/x/y/z", QuarantineObjectShape{QK::Malformed, "b", "x", true}},
      {"quarantine/b/manifest", QuarantineObjectShape{QK::Manifest, "b", std::nullopt, false}},
      {"quarantine/b/manifest2", QuarantineObjectShape{QK::Object, "b", "manifest2", false}},
      {"tables/b/manifest", std::nullopt},
      {"quarantinex/b/x", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ObjectLayout::classify_quarantine_object_shape(name_of(c.text)), c.shape) << c.text;
}

}  // namespace
}  // namespace morvex::storage
