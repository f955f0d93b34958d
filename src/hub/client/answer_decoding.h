// Turning a successful hub answer's body into its record. A body that is not
// exactly one JSON value of the record is Deserialize, carrying a short
// excerpt of the body for diagnosis. A manifest is fetched by its content
// hash, so its bytes are hashed before they are read at all: bytes that do
// not hash to the requested hash are never parsed.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "hub/client/client_error.h"
#include "hub/client/response_fields.h"
#include "hub/protocol/hash.h"
#include "hub/protocol/manifest.h"

namespace morvex::hub::client {

// `Record::read` over the whole body.
template <class Record>
Result<Record, ClientError> decode_answer(std::span<const uint8_t> body) {
  auto record = Record::read(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!record) return std::unexpected(ClientError::deserialize(excerpt(body), record.error().message()));
  return std::move(*record);
}

struct FetchedManifest {
  std::vector<uint8_t> bytes;  // exactly as received, hashed and read
  protocol::Manifest manifest;
};

// IntegrityMismatch when `body` does not hash to `requested`; then the
// manifest read from it, or Deserialize.
Result<FetchedManifest, ClientError> verify_manifest(const protocol::Hash& requested, std::vector<uint8_t> body);

}  // namespace morvex::hub::client
