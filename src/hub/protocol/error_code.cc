/*
 * Looks up the hub's error codes in a fixed table and keeps unknown ones as text. ErrorCode::parse
 * turns a text into either a row number or a stored copy, and entry and as_str read back whichever
 * was set. Nothing changes the table, so row numbers and views into it hold for the life of the
 * program.
 */
#include "hub/protocol/error_code.h"

#include <array>

namespace morvex::hub::protocol {

namespace {

// Each row is filled by position: code, category, title, status, hint. The size is written out, so
// a 26th row needs the count raised, while a removed row needs it lowered or a blank one stays at
// the end. Some literals are split, as in `\xa7" "2.3`, because a hex escape takes in every hex
// digit that follows and would swallow the 2. Placeholders such as `<name>` in hints are plain
// text that nothing here fills in.
constexpr std::array<ErrorCodeEntry, 25> kErrorCodes = {{
    {"MORVEX-API-INPUT-INVALID-SLUG", "INPUT", "Invalid identifier", 400,
     "Slugs are lowercase ASCII letters/digits/hyphens; see protocol spec \xc2\xa7" "2.3."},
    {"MORVEX-API-INPUT-INVALID-HASH", "INPUT", "Invalid hash", 400,
     "Hashes are of the form `blake3:<64-lowercase-hex>`; see protocol spec \xc2\xa7" "2.2."},
    {"MORVEX-API-INPUT-INVALID-PARAM", "INPUT", "Invalid query parameter", 400, std::nullopt},
    {"MORVEX-API-INPUT-MALFORMED-QUERY", "INPUT", "Malformed query parameter", 400, std::nullopt},
    {"MORVEX-API-INPUT-MALFORMED-RANGE", "INPUT", "Malformed Range header", 400,
     "Range header must be `bytes=<start>-<end>` per RFC 7233; multi-range and non-bytes units are not supported "
     "in V1."},
    {"MORVEX-API-INPUT-RANGE-NOT-SATISFIABLE", "INPUT", "Range Not Satisfiable", 416,
     "The requested byte range exceeds the object's size. The `Content-Range: bytes */<size>` response header "
     "tells you the true size."},
    {"MORVEX-API-INPUT-UNSUPPORTED-MEDIA-TYPE", "INPUT", "Unsupported Media Type", 415,
     "The endpoint expects `Content-Type: application/json` per protocol spec \xc2\xa7" "3.8."},
    {"MORVEX-API-INPUT-PAYLOAD-TOO-LARGE", "INPUT", "Request body too large", 413, std::nullopt},
    {"MORVEX-API-INPUT-METHOD-NOT-ALLOWED", "INPUT", "Method not allowed", 405,
     "V1 read-only paths accept GET / HEAD / OPTIONS; V2 will add POST / PUT. See protocol spec \xc2\xa7" "7.2 for "
     "reserved-for-V2 methods."},
    {"MORVEX-API-INPUT-URI-TOO-LONG", "INPUT", "URI too long", 414,
     "URL exceeds 2048 bytes. Trim query parameters or use pagination."},
    {"MORVEX-API-RESOURCE-NOT-FOUND", "RESOURCE", "Resource not found", 404,
     "The request URL does not match any V1 endpoint. See protocol spec \xc2\xa7" "3 for the endpoint list."},
    {"MORVEX-API-RESOURCE-DATASET-NOT-FOUND", "RESOURCE", "Dataset not found", 404,
     "Check spelling; see GET /v1/datasets for available datasets."},
    {"MORVEX-API-RESOURCE-REF-NOT-FOUND", "RESOURCE", "Ref not found", 404,
     "Check dataset and branch; see GET /v1/datasets/<name>/refs."},
    {"MORVEX-API-RESOURCE-MANIFEST-NOT-FOUND", "RESOURCE", "Manifest not found", 404, std::nullopt},
    {"MORVEX-API-RESOURCE-OBJECT-NOT-FOUND", "RESOURCE", "Object not found", 404, std::nullopt},
    {"MORVEX-API-RESOURCE-REF-YANKED", "RESOURCE", "Ref yanked", 410,
     "Yanked refs no longer resolve. The underlying manifest and objects remain content-addressable by hash. See "
     "GET /v1/yanked."},
    {"MORVEX-API-RESOURCE-DATASET-YANKED", "RESOURCE", "Dataset yanked", 410, std::nullopt},
    {"MORVEX-API-INTEGRITY-MANIFEST-OBJECT-MISSING", "INTEGRITY", "Manifest references missing object", 422,
     "Server-side corruption. Please report at the hub's contact link."},
    {"MORVEX-API-LIMITS-RATE-LIMITED", "LIMITS", "Rate limit exceeded", 429,
     "Wait per `Retry-After` and retry; see `X-RateLimit-*` headers."},
    {"MORVEX-API-SERVER-METADATA-DB-UNAVAILABLE", "SERVER", "Metadata service unavailable", 503,
     "Retry with exponential backoff + jitter."},
    {"MORVEX-API-SERVER-OBJECT-STORE-UNAVAILABLE", "SERVER", "Object store unavailable", 502,
     "Retry with exponential backoff + jitter."},
    {"MORVEX-API-SERVER-OVERLOADED", "SERVER", "Server overloaded", 503,
     "The server is at concurrent-request capacity or in cost-emergency mode; retry after the `Retry-After` "
     "interval."},
    {"MORVEX-API-SERVER-INTERNAL", "SERVER", "Internal server error", 500,
     "If this persists, report at the hub's contact link with the `request_id`."},
    {"MORVEX-API-TELEMETRY-PAYLOAD-REJECTED", "TELEMETRY", "Telemetry payload contains disallowed fields", 400,
     "Telemetry never includes dataset names, URLs, or paths. See protocol spec \xc2\xa7" "3.8."},
    {"MORVEX-API-TELEMETRY-DISABLED", "TELEMETRY", "Telemetry intake disabled", 503,
     "This hub has telemetry intake disabled. `GET /v1/info` advertises `telemetry_endpoint_enabled: false` "
     "\xe2\x80\x94 well-behaved clients should not POST here."},
}};

}  // namespace

// The span refers to the table itself, with no copy, so callers may keep it or pointers to its
// rows.
std::span<const ErrorCodeEntry> error_code_registry() { return kErrorCodes; }

ErrorCode ErrorCode::parse(std::string_view text) {
  ErrorCode code;
  // A plain scan in table order that compares whole texts, case included.
  // `MORVEX-API-INPUT-INVALID-HASH` stops at row 1; the same code in lower case matches no row.
  for (size_t i = 0; i < kErrorCodes.size(); ++i) {
    if (kErrorCodes[i].code == text) {
      // Only the row number is stored and `unregistered_` stays empty. The defaulted comparison
      // relies on this: two registered codes are equal when their rows are, and a registered code
      // never equals an unregistered one.
      code.registered_ = i;
      return code;
    }
  }
  // The text is copied, so the code does not depend on the buffer it was parsed from.
  code.unregistered_ = std::string(text);
  return code;
}

// Null for an unregistered code, so callers must test the result before they read a title, hint or
// status.
const ErrorCodeEntry* ErrorCode::entry() const { return registered_ ? &kErrorCodes[*registered_] : nullptr; }

// For a registered code the view points into the table and stays valid. For an unregistered one it
// points into this object, so it must not outlive the code or be taken from a temporary and kept.
std::string_view ErrorCode::as_str() const {
  return registered_ ? kErrorCodes[*registered_].code : std::string_view(unregistered_);
}

}  // namespace morvex::hub::protocol
