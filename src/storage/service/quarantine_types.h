// The values of the quarantine service: its error, the gate that can block a
// request, a move request and the reports and outcomes of each step. Objects
// that become unreachable are moved into their branch's quarantine (entry
// recorded, copy published, source deleted) instead of being deleted, so
// these types carry enough to tell how far a move got.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/branch.h"
#include "core/layer_error.h"
#include "core/sha256.h"
#include "storage/backend/backend_capability.h"
#include "storage/backend/backend_error.h"
#include "storage/backend/delete_outcome.h"
#include "storage/backend/publish_outcome.h"
#include "storage/format/format_error.h"
#include "storage/format/quarantine_inventory.h"
#include "storage/layout.h"
#include "storage/object.h"

namespace morvex::storage::service {

using format::quarantine::QuarantineEntry;
using format::quarantine::QuarantineInventory;
using QuarantineDatabaseId = std::array<uint8_t, 16>;
using QuarantineInventoryToken = format::quarantine::QuarantineInventoryToken;

// Why a request is refused. Display: "safe", "referenced", "unsafe recovery",
// "proof incomplete".
enum class QuarantineGate : uint8_t { Safe, Referenced, UnsafeRecovery, ProofIncomplete };
std::string_view name(QuarantineGate gate);
inline std::string to_string(QuarantineGate gate) { return std::string(name(gate)); }

// "[1, 2, ..., 16]": how database ids appear in messages.
std::string database_id_text(const QuarantineDatabaseId& id);

class QuarantineServiceError : public core::ErrorSourceLookup<QuarantineServiceError> {
 public:
  enum class Kind : uint8_t {
    UnsupportedCapability,
    Layout,
    Missing,
    Read,
    Decode,
    Encode,
    Publish,
    InvalidPublishMetadata,
    DatabaseMismatch,
    BranchMismatch,
    CodecMismatch,
    InvalidRequest,
    UnsafeGate,
    Metadata,
    BackendState,
    InventoryMismatch,
    InventoryTokenMismatch,
    Digest,
  };

  using Source = std::variant<std::monostate, LayoutError, backend::BackendError, format::FormatError,
                              backend::PublishError, core::Sha256Error>;

  static QuarantineServiceError unsupported_capability(backend::BackendCapability capability);
  static QuarantineServiceError layout(LayoutError source);
  static QuarantineServiceError missing(const ObjectName& object);
  static QuarantineServiceError read(const ObjectName& object, backend::BackendError source);
  static QuarantineServiceError decode(const ObjectName& object, format::FormatError source);
  static QuarantineServiceError encode(const ObjectName& object, format::FormatError source);
  static QuarantineServiceError publish(const ObjectName& object, backend::PublishError source);
  static QuarantineServiceError invalid_publish_metadata(const ObjectName& object, std::string_view field);
  static QuarantineServiceError database_mismatch(const ObjectName& object, const QuarantineDatabaseId& expected,
                                                  const QuarantineDatabaseId& actual);
  static QuarantineServiceError branch_mismatch(const ObjectName& object, const core::BranchId& expected,
                                                const core::BranchId& actual);
  static QuarantineServiceError codec_mismatch(const ObjectName& object, std::string expected, std::string actual);
  static QuarantineServiceError invalid_request(std::string_view field);
  static QuarantineServiceError unsafe_gate(QuarantineGate gate);
  static QuarantineServiceError metadata(const ObjectName& object, backend::BackendError source);
  static QuarantineServiceError backend_state(const ObjectName& object, uint64_t expected_size, uint64_t actual_size);
  // One of the four fixed reasons (see quarantine_service.h).
  static QuarantineServiceError inventory_mismatch(std::string object_id, const ObjectName& quarantine_object,
                                                   const ObjectName& source_object, std::string_view reason);
  static QuarantineServiceError inventory_token_mismatch(const ObjectName& inventory_object);
  // The inventory's token could not be computed: OpenSSL failed on its own
  // resources, which says nothing of the inventory's bytes (so not Decode).
  static QuarantineServiceError digest(const ObjectName& inventory_object, core::Sha256Error source);

  Kind kind() const { return error_.kind(); }
  // The object named (inventory, source or quarantine object); InventoryMismatch: the quarantine object.
  const std::string& object() const { return error_.payload().object; }
  // InventoryMismatch: the source object.
  const std::string& source_object() const { return error_.payload().source_object; }
  // InventoryMismatch: the object id.
  const std::string& object_id() const { return error_.payload().object_id; }
  // InvalidPublishMetadata and InvalidRequest: the field; InventoryMismatch: the reason.
  std::string_view field() const { return error_.payload().text; }
  std::string_view reason() const { return error_.payload().text; }
  // The mismatches' expected and found values as displayed.
  const std::string& expected() const { return error_.payload().expected; }
  const std::string& actual() const { return error_.payload().actual; }
  uint64_t expected_size() const { return error_.payload().expected_size; }
  uint64_t actual_size() const { return error_.payload().actual_size; }
  backend::BackendCapability capability() const { return error_.payload().capability; }
  QuarantineGate gate() const { return error_.payload().gate; }
  const Source& source() const { return error_.payload().source; }
  // `source_as<E>()` (core::ErrorSourceLookup) gives the alternative E of source(), when it is the one held.

  std::string to_string() const;
  std::string debug_string() const;

 private:
  struct Detail {
    std::string object{};
    std::string source_object{};
    std::string object_id{};
    std::string_view text{};
    std::string expected{};
    std::string actual{};
    uint64_t expected_size = 0;
    uint64_t actual_size = 0;
    backend::BackendCapability capability = backend::BackendCapability::ReadObject;
    QuarantineGate gate = QuarantineGate::Safe;
    Source source{};
  };
  QuarantineServiceError(Kind kind, Detail detail) : error_(kind, std::move(detail)) {}

  core::SharedErrorPayload<Kind, Detail> error_;
};

std::string_view name(QuarantineServiceError::Kind kind);
inline std::string to_string(const QuarantineServiceError& e) { return e.to_string(); }
inline std::string debug_string(const QuarantineServiceError& e) { return e.debug_string(); }

// A loaded inventory with the token of its exact stored bytes (or of the
// empty inventory's encoding when no object exists; `exists` is then false).
struct QuarantineInventoryLoad {
  ObjectName inventory_object;
  QuarantineInventory inventory;
  QuarantineInventoryToken token{};
  bool exists = false;
  // The length of the stored inventory object; 0 when there is none.
  uint64_t stored_byte_count = 0;
};

struct QuarantineInventoryWrite {
  ObjectName inventory_object;
  // Decoded back from the published bytes.
  QuarantineInventory inventory;
  backend::PublishOutcome outcome;
  uint64_t byte_count = 0;
};

// One move, as the maintenance layer asks for it.
struct QuarantineMoveRequest {
  std::string codec_id;
  core::BranchId branch_id;
  QuarantineDatabaseId database_id{};
  std::string object_id;
  ObjectName source_object;
  uint64_t quarantined_at = 0;
};

// The deletion of a source object. Never an error: a failure is carried.
struct QuarantineDeleteOutcome {
  ObjectName object;
  std::optional<backend::DeleteOutcome> outcome;
  std::optional<backend::DeleteError> error;
  // An object was removed (durably, when made by delete_source).
  bool removed = false;
  // There was nothing to remove.
  bool already_absent = false;

  // From a successful delete; durability is not examined here.
  static QuarantineDeleteOutcome from_outcome(backend::DeleteOutcome outcome);
};

enum class QuarantineObjectReportKind : uint8_t {
  Moved = 0,
  AlreadyComplete = 1,
  Completed = 2,
  SourceAlreadyAbsent = 3,
  SourceDeleteFailed = 4,
  InventoryPublishFailed = 5,
  InventoryPublishUncertain = 6,
  ObjectPublishFailed = 7,
  ObjectPublishUncertain = 8,
};

// Debug: the variant name ("SourceAlreadyAbsent").
std::string_view name(QuarantineObjectReportKind kind);

// What one move step did; the optional parts are set where they happened.
struct QuarantineObjectReport {
  std::string object_id;
  ObjectName source_object;
  ObjectName quarantine_object;
  core::BranchId branch_id;
  uint64_t byte_count = 0;
  size_t inventory_entry_count = 0;
  QuarantineObjectReportKind kind = QuarantineObjectReportKind::Moved;
  std::optional<QuarantineInventoryWrite> inventory_write{};
  std::optional<backend::PublishError> inventory_publish_failure{};
  std::optional<backend::PublishOutcome> object_publish_outcome{};
  std::optional<backend::PublishError> object_publish_failure{};
  std::optional<QuarantineDeleteOutcome> source_delete{};
};

// Unsupported, PreconditionFailed, FailedBeforeVisibility: nothing became
// visible. The other kinds may have made the new object visible.
bool publish_failure_is_uncertain(backend::PublishFailureKind kind);

}  // namespace morvex::storage::service
