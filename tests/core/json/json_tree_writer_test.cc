/*
 * Drives the text writer and the tree writer with the same calls and compares their results as
 * compact text. The tree is taken once its root value is complete, then printed through
 * to_compact_text. The two outputs may rightly differ in key order and in the digits of 32-bit
 * floats, so each has its own expected string.
 */
#include "core/json/json_tree_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json/json_writer.h"

namespace morvex::core::json {
namespace {

// Writes the same calls into both writers.
template <class F>
std::pair<std::string, std::string> both(F&& write) {
  std::string text;
  JsonWriter text_writer(text);
  write(text_writer);
  JsonTreeWriter tree_writer;
  // The callable runs a second time here, so it must not carry state over from the first run.
  write(tree_writer);
  return {text, to_compact_text(tree_writer.take())};
}

TEST(JsonTreeWriter, BuildsTheValueTheTextWriterWrites) {
  const auto [text, tree] = both([](auto& w) {
    w.begin_object();
    // Keys are given out of byte order, z, a, m and then y, b inside, so the text shows call order
    // and the tree shows sorted order.
    w.key("z");
    w.begin_array();
    w.unsigned_integer(std::numeric_limits<uint64_t>::max());
    w.signed_integer(-5);
    w.floating(0.1);
    w.floating32(0.1f);
    // JSON has no NaN or infinity, so both writers end up with null.
    w.floating(std::nan(""));
    w.floating32(std::numeric_limits<float>::infinity());
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.end_array();
    w.key("a");
    w.string("\x01\xc3\xa9/");
    w.key("m");
    w.begin_object();
    w.key("y");
    w.boolean(true);
    w.key("b");
    w.null();
    w.end_object();
    w.end_object();
  });
  EXPECT_EQ(text, "{\"z\":[18446744073709551615,-5,0.1,0.1,null,null,{},[]],\"a\":\"\\u0001\xc3\xa9/\","
                  "\"m\":{\"y\":true,\"b\":null}}");
  // The tree widens the 32-bit 0.1 to its exact 64-bit value.
  EXPECT_EQ(tree, "{\"a\":\"\\u0001\xc3\xa9/\",\"m\":{\"b\":null,\"y\":true},"
                  "\"z\":[18446744073709551615,-5,0.1,0.10000000149011612,null,null,{},[]]}");
}

TEST(JsonTreeWriter, ScalarRootAndSubtrees) {
  JsonTreeWriter scalar;
  scalar.string("only");
  EXPECT_EQ(scalar.take(), nlohmann::json("only"));

  JsonTreeWriter nested;
  nested.begin_array();
  nested.value_tree(nlohmann::json::object({{"k", 1}}));
  nested.unsigned_integer(2);
  nested.end_array();
  EXPECT_EQ(to_compact_text(nested.take()), R"([{"k":1},2])");
}

}  // namespace
}  // namespace morvex::core::json
