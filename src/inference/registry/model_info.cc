/*
 * Writes and reads `ModelInfo` by hand instead of through a described record. One template writes
 * both compact text and value trees, so the two forms cannot drift apart in their members. Reading
 * goes through a field table: the shared record reader hands over each member with its field
 * number, and a switch stores it in the matching place. Table, writer and switch therefore have to
 * agree on the order of the ten members.
 */
#include "inference/registry/model_info.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"

namespace morvex::inference::registry {

namespace json = core::json;

namespace model_info {
namespace {

// An entry's position is the field number used by the switch in `deserialize`, and the flag says
// whether an object must hold the member. Only `local_path` may be missing. A change of order here
// has to be made in the switch and in `write_model_info` too.
constexpr std::array<json::FieldSpec, 10> kModelInfoFields{{{"name", true},
                                                            {"task", true},
                                                            {"architecture", true},
                                                            {"default_quant", true},
                                                            {"embedding_dim", true},
                                                            {"is_local", true},
                                                            {"runnable", true},
                                                            {"local_path", false},
                                                            {"size_bytes", true},
                                                            {"hf_repo", true}}};
constexpr std::string_view kModelInfoName = "ModelInfo";

std::unexpected<json::JsonReadError> refuse(std::string message) {
  return std::unexpected(json::JsonReadError(std::move(message)));
}

// A size of machine-word width, named as such in its messages.
Result<size_t, json::JsonReadError> read_size(const json::JsonContent& value) {
  if (value.kind == json::JsonContent::Kind::unsigned_integer) {
    // Has an effect only where `size_t` is narrower than 64 bits: with 32 bits, 4294967296 is
    // refused here instead of being cut to 0 by the cast.
    if (value.unsigned_value > std::numeric_limits<size_t>::max())
      return refuse(json::invalid_value_message(json::describe(value), "usize"));
    return static_cast<size_t>(value.unsigned_value);
  }
  // A number of signed kind is refused whatever its value. It is reported as an invalid value,
  // since it is still an integer, while text or a boolean falls through to the invalid type
  // message.
  if (value.kind == json::JsonContent::Kind::signed_integer)
    return refuse(json::invalid_value_message(json::describe(value), "usize"));
  return refuse(json::invalid_type_message(json::describe(value), "usize"));
}

// The constraint admits just the two writers, which share the calls used below. Keys are emitted
// in the order of `kModelInfoFields`, and that is the order the compact text shows.
template <class W>
  requires std::same_as<W, json::JsonWriter> || std::same_as<W, json::JsonTreeWriter>
void write_model_info(W& writer, const ModelInfo& info) {
  writer.begin_object();
  writer.key("name");
  writer.string(info.name);
  writer.key("task");
  write_model_task(writer, info.task);
  writer.key("architecture");
  writer.string(info.architecture);
  writer.key("default_quant");
  writer.string(info.default_quant);
  writer.key("embedding_dim");
  writer.unsigned_integer(info.embedding_dim);
  writer.key("is_local");
  writer.boolean(info.is_local);
  writer.key("runnable");
  writer.boolean(info.runnable);
  writer.key("local_path");
  // An absent path is written as null, not skipped, so the text has all ten members whether or not
  // the file is on disk.
  if (info.local_path) {
    writer.string(info.local_path->native());
  } else {
    writer.null();
  }
  writer.key("size_bytes");
  writer.unsigned_integer(info.size_bytes);
  writer.key("hf_repo");
  writer.string(info.hf_repo);
  writer.end_object();
}

}  // namespace
}  // namespace model_info

void ModelInfo::serialize(json::JsonWriter& writer) const { model_info::write_model_info(writer, *this); }

nlohmann::json ModelInfo::to_value_tree() const {
  json::JsonTreeWriter writer;
  model_info::write_model_info(writer, *this);
  return writer.take();
}

Result<ModelInfo, json::JsonReadError> ModelInfo::deserialize(const json::JsonContent& value,
                                                              json::ContentSource source) {
  using model_info::refuse;
  // An object and an array report a missing value differently, so the form is noted once for the
  // callback.
  const bool array_form = value.kind == json::JsonContent::Kind::sequence;
  ModelInfo info;
  // No minimum length: the elements are read in order, so a wrongly typed
  // element is reported before the array turns out to be short, and every
  // place is required, `local_path` included.
  MORVEX_TRY(json::read_record_fields(
      value, model_info::kModelInfoFields, model_info::kModelInfoName, source, json::RepeatedFields::refused, 0,
      [&](size_t field, const json::JsonContent* member) -> Result<void, json::JsonReadError> {
        // Must come before the switch, whose cases dereference `member`. With an array of eight
        // values, fields 0 to 7 are stored and field 8 is refused with "invalid length 8".
        if (array_form && field >= value.items.size())
          return refuse(json::invalid_length_message(field, "struct ModelInfo with 10 elements"));
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(info.name, json::read_string(*member));
            return {};
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(info.task, read_model_task(*member, source));
            return {};
          }
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(info.architecture, json::read_string(*member));
            return {};
          }
          case 3: {
            MORVEX_ASSIGN_OR_RETURN(info.default_quant, json::read_string(*member));
            return {};
          }
          // Read with `read_size` and not `read_u64`, because the field is a `size_t` and its
          // messages have to say "usize"; `size_bytes` below is a `uint64_t` and takes the other
          // reader.
          case 4: {
            MORVEX_ASSIGN_OR_RETURN(info.embedding_dim, model_info::read_size(*member));
            return {};
          }
          case 5: {
            MORVEX_ASSIGN_OR_RETURN(info.is_local, json::read_bool(*member));
            return {};
          }
          case 6: {
            MORVEX_ASSIGN_OR_RETURN(info.runnable, json::read_bool(*member));
            return {};
          }
          case 7: {
            // The one case that has to expect a null pointer, as `local_path` is the only member
            // the table does not require.
            if (member == nullptr) {
              info.local_path.reset();
              return {};
            }
            MORVEX_ASSIGN_OR_RETURN(std::string path, json::read_string(*member));
            info.local_path = std::filesystem::path(std::move(path));
            return {};
          }
          case 8: {
            MORVEX_ASSIGN_OR_RETURN(info.size_bytes, json::read_u64(*member));
            return {};
          }
          // Field 9, `hf_repo`. An eleventh table entry would also land here and overwrite it, so
          // a new field needs its own case.
          default: {
            MORVEX_ASSIGN_OR_RETURN(info.hf_repo, json::read_string(*member));
            return {};
          }
        }
      }));
  return info;
}

// Converts the tree to the common content form, so both overloads share one set of checks. The
// source tag tells the reader which wording to use for errors.
Result<ModelInfo, json::JsonReadError> ModelInfo::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value), json::ContentSource::value_tree);
}

}  // namespace morvex::inference::registry
