// The Arrow IPC schema message we embed in Parquet files: every type we
// write decodes back with its name, nullability, fixed-size list length and
// timestamp unit and zone; damaged messages are refused without reading
// outside the buffer.
#include <gtest/gtest.h>

#include "columnar/ipc/arrow_schema_message.h"
#include "columnar/mutation_loop.h"
#include "columnar/parquet/arrow_type_hints.h"
#include "core/base64.h"

namespace morvex::columnar_arrow_schema_test {

using columnar::DataType;
using columnar::Field;
using columnar::TimeUnit;
using columnar::TypeId;

// Checks that an Arrow schema survives encoding to base64 text and decoding into per-field hints,
// and that the hints then give plain integer columns their real types. The schema built here feeds
// both the round-trip test and the damage test, so each kind of field it holds is also exposed to
// mutation. The round-trip test addresses fields by position, so the order of this list matters to
// it. The last test builds its own small schemas and runs a table through the hint step.
columnar::Schema every_type() {
  // Nullable and non-nullable fields are mixed, at the top level and inside children, so a decoder
  // that returned one fixed answer would fail.
  return columnar::Schema{
      {Field("flag", DataType::of(TypeId::boolean), false), Field("i32", DataType::of(TypeId::int32)),
       Field("i64", DataType::of(TypeId::int64)), Field("u32", DataType::of(TypeId::uint32)),
       Field("u64", DataType::of(TypeId::uint64), false), Field("f32", DataType::of(TypeId::float32)),
       Field("f64", DataType::of(TypeId::float64)), Field("text", DataType::of(TypeId::utf8)),
       Field("bytes", DataType::of(TypeId::binary)), Field("day", DataType::of(TypeId::date32)),
       Field("at", DataType::timestamp_of(TimeUnit::second, "Europe/Paris")),
       Field("price", DataType::decimal_of(12, 2)),
       Field("xs", DataType::list_of(Field("item", DataType::of(TypeId::float64)))),
       Field("vec", DataType::fixed_size_list_of(Field("item", DataType::of(TypeId::float32), false), 128)),
       Field("s", DataType::structure_of({Field("a", DataType::of(TypeId::int32), false), Field("b", DataType::of(TypeId::utf8))}))},
      {{"origin", "test"}}};
}

TEST(ArrowSchemaMessage, EveryWrittenTypeDecodesBack) {
  const auto schema = every_type();
  auto hints = columnar::ipc::decode_arrow_schema(columnar::ipc::encode_arrow_schema(schema));
  ASSERT_TRUE(hints.has_value()) << hints.error().message();
  // Fatal on a mismatch, because the loop below indexes the hints by the schema's positions.
  ASSERT_EQ(hints->size(), schema.fields.size());
  // Tags of Arrow's Type union.
  const uint8_t tags[] = {6, 2, 2, 2, 2, 3, 3, 5, 4, 8, 10, 7, 12, 16, 13};
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    SCOPED_TRACE(schema.fields[i].name);
    EXPECT_EQ((*hints)[i].name, schema.fields[i].name);
    EXPECT_EQ((*hints)[i].nullable, schema.fields[i].nullable);
    EXPECT_EQ((*hints)[i].type_tag, tags[i]);
    EXPECT_EQ((*hints)[i].children.size(), schema.fields[i].type->children.size());
  }
  // Positions count from 0: 10 is "at", 13 is "vec" and 14 is "s".
  EXPECT_EQ((*hints)[10].unit, TimeUnit::second);
  EXPECT_EQ((*hints)[10].timezone, "Europe/Paris");
  EXPECT_EQ((*hints)[13].list_size, 128);
  EXPECT_FALSE((*hints)[13].children[0].nullable);
  EXPECT_EQ((*hints)[14].children[1].name, "b");
}

TEST(ArrowSchemaMessage, RefusesDamagedMessages) {
  const std::string text = columnar::ipc::encode_arrow_schema(every_type());
  auto bytes = core::base64_decode(text);
  ASSERT_TRUE(bytes.has_value());
  // The decoded message, so that the damage below hits its bytes rather than the base64 text
  // around them.
  const std::string raw(bytes->begin(), bytes->end());
  auto encode = [](const std::string& message) {
    std::string out;
    core::base64_encode(std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()), out);
    return out;
  };
  // Covers text that is not base64, messages cut to 6 and 40 bytes, and one of full length with
  // each byte set to 0xff, whose length and offset fields are all wrong.
  for (const std::string& bad : {std::string("not base64!"), encode(raw.substr(0, 6)), encode(raw.substr(0, 40)),
                                 encode(std::string(raw.size(), '\xff'))}) {
    EXPECT_FALSE(columnar::ipc::decode_arrow_schema(bad).has_value());
  }
  // Each damaged message is encoded again, so it gets past the base64 step and reaches the schema
  // decoder. The callback only reports whether decoding succeeded, since some changes may leave a
  // readable message.
  columnar_fuzz::mutation_loop(raw, 29, 400, [&](const std::string& damaged) {
    return columnar::ipc::decode_arrow_schema(encode(damaged)).has_value();
  });
}

// Arrow writers store a Duration and a Time32 of seconds as plain integer
// Parquet columns; only the embedded schema says what they are, and the
// reader takes the type (and keeps the values) from it, as arrow-rs does.
TEST(ArrowSchemaMessage, DurationsAndTimesTakeTheirTypeFromTheSchema) {
  const columnar::Schema written{{Field("span", DataType::duration_of(TimeUnit::microsecond)),
                                  Field("clock", DataType::time_of(TimeUnit::second)),
                                  Field("plain", DataType::of(TypeId::int64))},
                                 {}};
  // The table's own fields are plain integers; the intended types travel only in the metadata
  // entry, encoded from `written`.
  auto schema = std::make_shared<columnar::Schema>(columnar::Schema{
      {Field("span", DataType::of(TypeId::int64)), Field("clock", DataType::of(TypeId::int32)),
       Field("plain", DataType::of(TypeId::int64))},
      {{std::string(columnar::ipc::kArrowSchemaKey), columnar::ipc::encode_arrow_schema(written)}}});
  columnar::ArrayBuilder span(DataType::of(TypeId::int64)), clock(DataType::of(TypeId::int32)),
      plain(DataType::of(TypeId::int64));
  // As microseconds this is 90000.5 seconds, or 25 hours and half a second; it does not fit in 32
  // bits. The 3661 below is 01:01:01 as seconds of the day.
  span.append_int(90000500000);
  clock.append_int(3661);
  plain.append_int(7);
  auto batch = columnar::RecordBatch::make(schema, {span.finish(), clock.finish(), plain.finish()});
  ASSERT_TRUE(batch.has_value());
  columnar::Table table;
  table.schema = schema;
  table.batches.push_back(std::move(*batch));
  // The table is moved in, so the checks below read only the returned one.
  auto hinted = columnar::parquet::apply_arrow_type_hints(std::move(table));
  ASSERT_TRUE(hinted.has_value()) << hinted.error().message();
  EXPECT_EQ(*hinted->schema->fields[0].type, DataType::duration_of(TimeUnit::microsecond));
  EXPECT_EQ(*hinted->schema->fields[1].type, DataType::time_of(TimeUnit::second));
  // Declared as int64 on both sides, so the hint must leave it alone.
  EXPECT_EQ(*hinted->schema->fields[2].type, DataType::of(TypeId::int64));
  // The stored integers must come back unscaled: only the column's type changes.
  EXPECT_EQ(hinted->batches[0].column(0).int_at(0), 90000500000);
  EXPECT_EQ(hinted->batches[0].column(1).int_at(0), 3661);
}

}  // namespace morvex::columnar_arrow_schema_test
