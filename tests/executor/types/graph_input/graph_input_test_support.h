// What the graph input record tests share: parsing a case's text, the
// message a read fails with, and a record's compact text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/json_content.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"

namespace morvex::executor::types::graph_input {

inline core::json::JsonContent graph_input_content(std::string_view text) {
  auto content = core::json::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  return content ? *content : core::json::JsonContent{};
}

// "" when the read succeeded.
template <class Read>
std::string graph_input_refusal(const Read& read) {
  return read ? std::string() : read.error().message();
}

template <class Record>
std::string graph_input_text(const Record& record) {
  std::string out;
  core::json::JsonWriter writer(out);
  record.serialize(writer);
  return out;
}

struct GraphInputRefusal {
  const char* text;
  const char* message;
};

}  // namespace morvex::executor::types::graph_input
