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
// Maps (null maps, empty maps, null values) and lists of structs (null lists, null elements, null members),
// with DuckDB's reading of each map as its list of entries; a list of lists, which our reader refuses.
for (const [name, options] of [['maps_v1', "COMPRESSION 'snappy'"], ['maps_v2', "COMPRESSION 'zstd', PARQUET_VERSION 'V2'"]]) {
  const path = `${dir}/${name}.parquet`;
  await db.run(`COPY (SELECT i::BIGINT AS id,
      CASE WHEN i % 6 = 0 THEN NULL WHEN i % 6 = 1 THEN MAP {}::MAP(VARCHAR, BIGINT)
           ELSE MAP {'a' || i: i, 'b': CASE WHEN i % 4 = 0 THEN NULL ELSE i * 2 END} END AS m,
      CASE WHEN i % 5 = 0 THEN NULL WHEN i % 5 = 1 THEN []
           ELSE [{'x': i::INTEGER, 'y': 'v' || i}, NULL, {'x': NULL, 'y': 'w'}] END AS ls
      FROM range(1300) t(i)) TO '${path}' (FORMAT parquet, ${options})`);
  await db.run(`COPY (SELECT id, map_entries(m) AS m, ls FROM read_parquet('${path}')) TO '${dir}/${name}.expected.jsonl' (FORMAT json)`);
}
await db.run(`COPY (SELECT i AS id, [[i]] AS ll FROM range(10) t(i)) TO '${dir}/list_of_lists.parquet' (FORMAT parquet)`);
// Small seeds for the mutation loop: v1 with dictionaries, v2 with deltas.
for (const [name, options] of [['seed_v1', "COMPRESSION 'snappy'"], ['seed_v2', "COMPRESSION 'zstd', PARQUET_VERSION 'V2'"]]) {
  await db.run(`COPY (${rows.replace('range(2500)', 'range(12)')}) TO '${dir}/${name}.parquet' (FORMAT parquet, ${options})`);
}
for (const [name, options] of variants) {
  const path = `${dir}/${name}.parquet`;
  await db.run(`COPY (${rows}) TO '${path}' (FORMAT parquet, ${options})`);
  await db.run(`COPY (${expected(`read_parquet('${path}')`)}) TO '${dir}/${name}.expected.jsonl' (FORMAT json)`);
}
