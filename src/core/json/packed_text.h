// The compact text a packed run (json_content.h) holds a container child
// in: the child's parse events, one tag byte each and their data after it,
// read again into a value only when a reader walks to the child. Exact:
// the three number kinds stay apart (a double's bits are kept whole),
// strings and keys are kept byte for byte and members in their order,
// repeats included. Only this process reads it; nothing stores it.
//
// API:
//   PackedTextWriter(out)        JsonEvents appending each event to `out`
//   write_packed(content, out)   the compact text of a value
//   replay_packed(text, events)  the events of a compact text, in order;
//                                false where the events stop
//   put_varint / read_varint     seven bits a byte, low first
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_content.h"
#include "core/json/json_parser.h"

namespace morvex::core::json {

class PackedTextWriter final : public JsonEvents {
 public:
  explicit PackedTextWriter(std::string& out) : out_(out) {}

  bool null() override;
  bool boolean(bool value) override;
  bool unsigned_integer(uint64_t value) override;
  bool signed_integer(int64_t value) override;
  bool floating(double value) override;
  bool string(std::string&& value) override;
  bool begin_object() override;
  bool key(std::string&& name) override;
  bool end_object() override;
  bool begin_array() override;
  bool end_array() override;

  void text(std::string_view value);
  void key_text(std::string_view name);

 private:
  std::string& out_;
};

// The length prefix of a text held in a run, and the data of a number or a
// long text in the compact text: seven bits a byte, low first.
void put_varint(std::string& out, uint64_t value);
uint64_t read_varint(const char*& at);

void write_packed(const JsonContent& content, std::string& out);
bool replay_packed(std::string_view text, JsonEvents& events);

}  // namespace morvex::core::json
