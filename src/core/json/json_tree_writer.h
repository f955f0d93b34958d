// Builds a value tree through the same calls as the compact text writer, so
// a record written once against either writer yields the same members in
// both forms (the text in the order written, the tree in key byte order).
// Strings are stored as given; invalid UTF-8 is only a concern when the tree
// is rendered, which to_compact_text does without failing. Never throws.
//
// API:
//   JsonTreeWriter w;                begin_object / end_object / begin_array / end_array / key,
//                                    null / boolean / unsigned_integer / signed_integer /
//                                    floating / floating32 (widened) / string / value_tree (a ready subtree)
//   w.take()                         the finished tree
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::core::json {

class JsonTreeWriter {
 public:
  JsonTreeWriter();
  ~JsonTreeWriter();
  JsonTreeWriter(const JsonTreeWriter&) = delete;
  JsonTreeWriter& operator=(const JsonTreeWriter&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void unsigned_integer(uint64_t value);
  void signed_integer(int64_t value);
  void floating(double value);
  void floating32(float value);
  void string(std::string_view value);
  void value_tree(nlohmann::json value);

  nlohmann::json take();

 private:
  // Places a value where the writer stands: the root, the array being built
  // or the key last given in the object being built. Returns where it went.
  nlohmann::json& place(nlohmann::json value);

  std::unique_ptr<nlohmann::json> root_;
  std::vector<nlohmann::json*> open_;
  std::string pending_key_;
};

}  // namespace morvex::core::json
