/*
 * Turns a JSON payload back into a SpaceList by giving the shared item-list reader a plain
 * text-list reader; the type_identity tag selects the overload.
 */
#include "executor/output/space_payload_readers.h"

#include "executor/output/payload_reading.h"

namespace morvex::executor::output {

namespace json = core::json;

Result<SpaceList, json::JsonReadError> read_struct_payload(const json::JsonContent& payload, json::ContentSource source,
                                                           std::type_identity<SpaceList>) {
  return read_item_list_payload<SpaceList>(payload, source, "SpaceList", read_text_list);
}

}  // namespace morvex::executor::output
