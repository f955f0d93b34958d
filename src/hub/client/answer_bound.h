// The bound on a hub answer read into memory whole. Catalogue records,
// refs, manifests and the problem documents of refused answers are read
// whole before they are decoded, so a hub (or anything posing as one) that
// answers with hundreds of MiB would otherwise have all of it held: each
// such answer is refused past a fixed number of bytes, at its head when its
// Content-Length already says more, else as its bytes arrive (a chunked
// answer, or one that ends with its connection). The bound is the client's
// `max_answer_bytes` (kMaxAnswerBytes, 64 MiB, by default). A body that
// grows past kSettledAnswerBytes takes room for the whole bound (at most the
// default's) at once, so it is never copied into a buffer twice its size:
// only the pages written become resident, and the memory a large answer
// holds is the bytes read. Object bodies are streamed into their sink and
// bounded there, by the size their manifest declares.
//
// API:
//   AnswerBound(limit)                  counts one answer against `limit`
//     admits_head(headers)              false: the Content-Length is above the bound
//     append(body, chunk)               the chunk appended; false: it would pass the bound
//     exceeded()                        one of the two said false
//   answer_too_large(limit, endpoint)   the ProtocolViolation naming bound and endpoint
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "hub/client/client_config.h"
#include "hub/client/client_error.h"
#include "hub/client/response_headers.h"

namespace morvex::hub::client {

inline constexpr size_t kSettledAnswerBytes = size_t{1} << 20;

// Used by one receiver on the runtime's worker thread.
class AnswerBound {
 public:
  explicit AnswerBound(uint64_t limit) : limit_(limit) {}

  bool admits_head(const ResponseHeaders& headers);
  bool append(std::vector<uint8_t>& body, std::span<const uint8_t> chunk);
  bool exceeded() const { return exceeded_; }
  uint64_t limit() const { return limit_; }

 private:
  uint64_t limit_;
  bool exceeded_ = false;
};

// "answer to `<endpoint>` is larger than <limit> bytes, the bound on a hub
// answer read whole"; `endpoint` is the request's path.
ClientError answer_too_large(uint64_t limit, std::string_view endpoint);

}  // namespace morvex::hub::client
