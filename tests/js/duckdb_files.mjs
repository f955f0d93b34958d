// Writes the Parquet files the columnar reader tests read, with DuckDB, into
// the directory given as the first argument, and beside each file DuckDB's own
// reading of it as JSON lines (<name>.expected.jsonl) for the comparison.
import { DuckDBInstance } from '@duckdb/node-api';

const dir = process.argv[2];
const instance = await DuckDBInstance.create(':memory:');
const db = await instance.connect();

const rows = `SELECT i::BIGINT AS id,
  CASE WHEN i % 7 = 0 THEN NULL ELSE 'key-' || i END AS key,
  (i * 1.5)::DOUBLE AS weight,
  (i % 100)::FLOAT AS f32,
  (i::UBIGINT * 1000000000000)::UBIGINT AS big,
  i % 3 = 0 AS flag,
  (i % 5)::INTEGER AS small,
  CASE WHEN i % 11 = 0 THEN NULL ELSE i * 2 END AS maybe,
  DATE '2024-01-01' + (i % 30)::INTEGER AS day,
  TIMESTAMP '2024-01-01 00:00:00' + INTERVAL (i) SECOND AS ts,
  (i / 100)::DECIMAL(10,2) AS price,
  'dict-' || (i % 4) AS category
  FROM range(2500) t(i)`;

// DuckDB's reading in plain numbers: days since the epoch, microseconds since
// the epoch and unscaled decimals, as our columns hold them.
const expected = (source) => `SELECT id, key, weight, f32, big, flag, small, maybe,
  (day - DATE '1970-01-01') AS day, epoch_us(ts) AS ts, (price * 100)::BIGINT AS price, category FROM ${source}`;

const variants = [
  ['v1_snappy', "COMPRESSION 'snappy'"],
  ['v1_gzip', "COMPRESSION 'gzip'"],
  ['v1_zstd', "COMPRESSION 'zstd'"],
  ['v1_none', "COMPRESSION 'uncompressed'"],
  ['v2_snappy', "COMPRESSION 'snappy', PARQUET_VERSION 'V2'"],
  ['v2_zstd', "COMPRESSION 'zstd', PARQUET_VERSION 'V2'"],
  ['small_groups', "COMPRESSION 'snappy', ROW_GROUP_SIZE 1000"],
];
// Lists (null lists, empty lists and null elements) and a struct with nulls, in pages v1 and v2; DuckDB's
// reading as JSON text of each list.
for (const [name, options, count] of [['lists_v1', "COMPRESSION 'snappy'", 1300],
                                      ['lists_v2', "COMPRESSION 'zstd', PARQUET_VERSION 'V2'", 1300],
                                      ['seed_nested', "COMPRESSION 'snappy', PARQUET_VERSION 'V2'", 12]]) {
  const path = `${dir}/${name}.parquet`;
  await db.run(`COPY (SELECT i::BIGINT AS id,
      CASE WHEN i % 5 = 0 THEN NULL WHEN i % 5 = 1 THEN []::DOUBLE[]
           ELSE [i * 0.5, NULL, i::DOUBLE] END AS xs,
      ['a' || i, 'b'] AS tags,
      CASE WHEN i % 4 = 0 THEN NULL ELSE {'a': i::INTEGER, 'b': CASE WHEN i % 3 = 0 THEN NULL ELSE 'x' || i END} END AS s
      FROM range(${count}) t(i)) TO '${path}' (FORMAT parquet, ${options})`);
  await db.run(`COPY (SELECT id, xs, tags, s FROM read_parquet('${path}')) TO '${dir}/${name}.expected.jsonl' (FORMAT json)`);
}
// A map and a list of structs, which our reader refuses.
await db.run(`COPY (SELECT i AS id, MAP {'a': i, 'b': i + 1} AS m FROM range(10) t(i)) TO '${dir}/map.parquet' (FORMAT parquet)`);
await db.run(`COPY (SELECT i AS id, [{'x': i, 'y': 'v'}] AS ls FROM range(10) t(i)) TO '${dir}/list_of_structs.parquet' (FORMAT parquet)`);
// Small seeds for the mutation loop: v1 with dictionaries, v2 with deltas.
for (const [name, options] of [['seed_v1', "COMPRESSION 'snappy'"], ['seed_v2', "COMPRESSION 'zstd', PARQUET_VERSION 'V2'"]]) {
  await db.run(`COPY (${rows.replace('range(2500)', 'range(12)')}) TO '${dir}/${name}.parquet' (FORMAT parquet, ${options})`);
}
for (const [name, options] of variants) {
  const path = `${dir}/${name}.parquet`;
  await db.run(`COPY (${rows}) TO '${path}' (FORMAT parquet, ${options})`);
  await db.run(`COPY (${expected(`read_parquet('${path}')`)}) TO '${dir}/${name}.expected.jsonl' (FORMAT json)`);
}
