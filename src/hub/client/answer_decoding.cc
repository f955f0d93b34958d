// Content-addressed manifest check.
#include "hub/client/answer_decoding.h"

#include "hub/protocol/blake3_hasher.h"

namespace morvex::hub::client {

Result<FetchedManifest, ClientError> verify_manifest(const protocol::Hash& requested, std::vector<uint8_t> body) {
  protocol::Hash actual = protocol::hash_bytes(std::span<const uint8_t>(body));
  // Both hashes are compared in their text form, and the computed one is moved into the error to
  // be reported beside the requested one.
  if (actual.text() != requested.text()) {
    return std::unexpected(ClientError::integrity_mismatch(requested, std::move(actual)));
  }
  MORVEX_ASSIGN_OR_RETURN(protocol::Manifest manifest, decode_answer<protocol::Manifest>(body));
  // The bytes are moved only after decoding, since the decoder reads them through a view.
  return FetchedManifest{std::move(body), std::move(manifest)};
}

}  // namespace morvex::hub::client
