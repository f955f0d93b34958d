// The status check every hub request passes through: a 2xx answer goes on,
// a redirect is a protocol violation (the protocol has none, and following
// one could carry the request elsewhere), and every other status becomes the
// ClientError its problem document and headers describe.
#pragma once

#include <cstdint>
#include <span>

#include "hub/client/client_error.h"
#include "hub/client/response_headers.h"

namespace morvex::hub::client {

inline bool is_success_status(uint16_t status) { return status >= 200 && status <= 299; }
inline bool is_redirect_status(uint16_t status) { return status >= 300 && status <= 399; }

// For a 3xx answer, whose body is never read.
ClientError redirect_error(uint16_t status);

// For any status that is neither success nor redirect, from the answer's
// headers and its whole body. A body that is no problem document is a
// protocol violation whatever the status (a proxy's HTML page on a 503 is
// not the hub asking for a retry).
ClientError classify_error(uint16_t status, const ResponseHeaders& headers, std::span<const uint8_t> body);

}  // namespace morvex::hub::client
