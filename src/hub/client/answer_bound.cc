// Counting one answer against its bound.
#include "hub/client/answer_bound.h"

#include <algorithm>
#include <string>

#include "hub/client/response_fields.h"

namespace morvex::hub::client {

bool AnswerBound::admits_head(const ResponseHeaders& headers) {
  // A length that does not read as a number is left to the count of the
  // bytes themselves.
  const auto announced = headers.first("Content-Length");
  if (!announced) return true;
  const auto length = parse_whole_decimal(*announced);
  if (length && *length > limit_) exceeded_ = true;
  return !exceeded_;
}

bool AnswerBound::append(std::vector<uint8_t>& body, std::span<const uint8_t> chunk) {
  if (chunk.size() > limit_ - body.size()) {
    exceeded_ = true;
    return false;
  }
  // Room for the whole bound at once, where the bound is the default's or
  // smaller; past that a configured larger bound grows as vectors do.
  const size_t needed = body.size() + chunk.size();
  const auto room = static_cast<size_t>(std::min(limit_, kMaxAnswerBytes));
  if (needed > body.capacity() && needed > kSettledAnswerBytes && needed <= room) body.reserve(room);
  body.insert(body.end(), chunk.begin(), chunk.end());
  return true;
}

ClientError answer_too_large(uint64_t limit, std::string_view endpoint) {
  return ClientError::protocol_violation("answer to `" + std::string(endpoint) + "` is larger than " +
                                         std::to_string(limit) + " bytes, the bound on a hub answer read whole");
}

}  // namespace morvex::hub::client
