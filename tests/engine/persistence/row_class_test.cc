/*
 * Pins the numeric value and storage space of every row class, and the tag bytes that lead to
 * those classes. Both tests compare literal tables with the mapping functions and check the table
 * sizes, so an added class or tag fails until its row is written here.
 */
#include "engine/persistence/row_class.h"

#include <gtest/gtest.h>

#include <set>

namespace morvex::engine::persistence {
namespace {

TEST(RowClassTest, EveryClassHasItsFixedEngineOwnedSpace) {
  struct Case {
    RowClass row_class;
    uint8_t value;
    uint8_t space_id;
  };
  // Space ids do not rise with the class value: 13 maps to 0x46, 14 to 0x43 and 15 to 0x30. They
  // cannot be computed from the value.
  const Case cases[] = {
      {RowClass::Kv, 0, 0x20},
      {RowClass::JsonDocument, 1, 0x22},
      {RowClass::JsonIndex, 2, 0x24},
      {RowClass::VectorCollection, 3, 0x26},
      {RowClass::Vector, 4, 0x28},
      {RowClass::Event, 5, 0x2A},
      {RowClass::EventMetadata, 6, 0x2C},
      {RowClass::EventTypeIndex, 7, 0x2E},
      {RowClass::GraphMetadata, 8, 0x36},
      {RowClass::GraphNode, 9, 0x38},
      {RowClass::GraphEdge, 10, 0x3A},
      {RowClass::GraphReverseEdge, 11, 0x3C},
      {RowClass::GraphBinding, 12, 0x3E},
      {RowClass::GraphOntology, 13, 0x46},
      {RowClass::GraphTypeIndex, 14, 0x43},
      {RowClass::BranchControl, 15, 0x30},
      {RowClass::SpaceControl, 16, 0x31},
      {RowClass::Registry, 17, 0x32},
      {RowClass::Identity, 18, 0x34},
  };
  ASSERT_EQ(std::size(cases), kRowClassCount);
  std::set<uint8_t> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name(c.row_class)));
    EXPECT_EQ(static_cast<uint8_t>(c.row_class), c.value);
    storage::StorageSpaceId id = storage_space_id(c.row_class);
    EXPECT_EQ(id.get(), c.space_id);
    EXPECT_GE(id.get(), storage::StorageSpaceId::kFirstEngine);
    EXPECT_FALSE(id.is_storage_reserved());
    // insert reports false for an id already in the set, which exposes two classes sharing one
    // space.
    EXPECT_TRUE(ids.insert(id.get()).second) << "two classes share a space";
  }
}

TEST(RowClassTest, TagsMapToTheirClassesInDeletionOrder) {
  // Position matters as well as content. Two tags, 'm' and 'i', share JsonIndex, while the four
  // classes from BranchControl on have no tag, hence 16 tags for 19 classes.
  const std::pair<char, RowClass> expected[] = {
      {'k', RowClass::Kv},
      {'j', RowClass::JsonDocument},
      {'m', RowClass::JsonIndex},
      {'i', RowClass::JsonIndex},
      {'c', RowClass::VectorCollection},
      {'v', RowClass::Vector},
      {'e', RowClass::Event},
      {'E', RowClass::EventMetadata},
      {'t', RowClass::EventTypeIndex},
      {'g', RowClass::GraphMetadata},
      {'n', RowClass::GraphNode},
      {'o', RowClass::GraphEdge},
      {'r', RowClass::GraphReverseEdge},
      {'b', RowClass::GraphBinding},
      {'y', RowClass::GraphOntology},
      {'T', RowClass::GraphTypeIndex},
  };
  ASSERT_EQ(std::size(expected), kRowTagsInDeletionOrder.size());
  for (size_t i = 0; i < std::size(expected); ++i) {
    RowTag tag = kRowTagsInDeletionOrder[i];
    EXPECT_EQ(static_cast<char>(tag), expected[i].first);
    EXPECT_EQ(row_class(tag), expected[i].second);
    EXPECT_EQ(row_tag_from_byte(static_cast<uint8_t>(expected[i].first)), tag);
  }
  // Tag lookup is case-sensitive: 'k' is a tag and 'K' is not, whereas 'e' and 'E' are two
  // different tags.
  EXPECT_FALSE(row_tag_from_byte('K').has_value());
  EXPECT_FALSE(row_tag_from_byte(0x01).has_value());
}

}  // namespace
}  // namespace morvex::engine::persistence
