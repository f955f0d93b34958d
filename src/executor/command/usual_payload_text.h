// The usual event payload's compact text, read in one pass over its bytes.
// A payload written compactly by a JSON library (no white space; strings of
// raw UTF-8 whose only escapes are the short ones the JSON writer itself
// writes; names without any escape; integers of at most 18 digits; nesting
// of at most 32 levels) is its own compact text once each object's members
// are put in key order, each key once with its later value. So the text is
// checked where it lies and copied in long runs, and only an object whose
// names came out of order is rewritten. Anything else (a fraction, an
// exponent, -0, a longer integer, `\/`, `\u`, an escaped name, white space,
// deeper nesting, invalid text) is declined, for the reader that decodes and
// writes every value to decide.
//
// read_usual_payload_text(text)   the object or array at the front of `text`:
//                                 its compact text and the bytes it took, or
//                                 none where declined
//
// Pure function; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvex::executor::command {

struct UsualPayloadText {
  std::string text;
  size_t read = 0;
};

std::optional<UsualPayloadText> read_usual_payload_text(std::string_view text);

}  // namespace morvex::executor::command
