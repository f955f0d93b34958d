// Reading an admin record from text on both of the IPC client's paths, and
// the refusal message a bad text gets on each.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "fixtures/record_texts.h"

namespace morvex::executor::types::admin::test {

enum class Path { buffered, value_tree };

template <class Record>
Result<Record, core::json::JsonReadError> read_on(Path path, std::string_view text) {
  return path == Path::buffered ? morvex::test::from_text<Record>(text) : morvex::test::from_tree<Record>(text);
}

template <class Record>
std::string refusal_on(Path path, std::string_view text) {
  auto read = read_on<Record>(path, text);
  EXPECT_FALSE(read.has_value()) << text;
  return read ? std::string() : read.error().message();
}

// The record read back from its own text form and from its value form
// printed as text, on both paths.
template <class Record>
void expect_round_trips(const Record& record) {
  const std::string text = morvex::test::text_of(record);
  const std::string tree = record.to_value_tree().dump();
  for (Path path : {Path::buffered, Path::value_tree}) {
    for (const std::string& form : {text, tree}) {
      auto read = read_on<Record>(path, form);
      ASSERT_TRUE(read.has_value()) << form << ": " << read.error().message();
      EXPECT_TRUE(*read == record) << form;
    }
  }
}

}  // namespace morvex::executor::types::admin::test
