/*
 * Builds one JSON description for both entry records and instantiates their codecs here, for the
 * two name tags the header declares extern.
 */
#include "executor/types/kv_branch/entry_item.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

template <class Name>
constexpr auto kEntryItem =
    json::describe<EntryItem<Name>>(Name::value, json::field("key", &EntryItem<Name>::key),
                                    json::field("value", &EntryItem<Name>::value),
                                    json::field("version", &EntryItem<Name>::version),
                                    json::field("timestamp", &EntryItem<Name>::timestamp))
        .read(json::ReadOrder::as_met);

}  // namespace

// Must stay above the instantiations: they emit only members already defined. A new tag needs a
// line here and one in the header.
MORVEX_GENERIC_RECORD_CODECS(EntryItem, kEntryItem)

template struct EntryItem<ScanItemName>;
template struct EntryItem<SampleItemName>;

}  // namespace morvex::executor::types::kv_branch
