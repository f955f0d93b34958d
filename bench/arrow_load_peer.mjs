// DuckDB beside bench/python_arrow.py, in the same run: makes the input files
// of that benchmark, and loads the same files into a table and exports the
// table with COPY at DuckDB's default settings.
//
//   node bench/arrow_load_peer.mjs make DIR KV_ROWS JSON_ROWS VECTOR_ROWS
//   node bench/arrow_load_peer.mjs load DIR
//   node bench/arrow_load_peer.mjs make-rows DIR ROWS
//   node bench/arrow_load_peer.mjs load-rows DIR
//
// `make` writes kv, json and vectors as .parquet and .jsonl into DIR: KV
// pairs of a 16-byte key and a 100-byte text value, documents of about 1 KiB
// of JSON text, vectors of 128 Float32 values. `load` prints
// `NAME ops_per_sec X peak_rss_mb Y` (rows per second; this process's peak
// resident size so far) for each load and each COPY. `make-rows` writes
// rows.parquet, a table of five columns as an application keeps them: an
// integer key, a short text, a float, a boolean and a timestamp;
// `load-rows` loads it into a table and writes that table with COPY to
// Parquet, reported the same way.
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const require = createRequire(new URL('../tests/js/package.json', import.meta.url));
const { DuckDBInstance } = await import(pathToFileURL(require.resolve('@duckdb/node-api')).href);

const [command, dir, ...counts] = process.argv.slice(2);
const instance = await DuckDBInstance.create(':memory:');
const db = await instance.connect();

const selects = {
  kv: (n) => `SELECT 'key' || lpad(i::VARCHAR, 13, '0') AS key, repeat(md5(i::VARCHAR), 3) || lpad(i::VARCHAR, 4, '0') AS value FROM range(${n}) t(i)`,
  json: (n) => `SELECT 'doc' || lpad(i::VARCHAR, 12, '0') AS key, to_json({'age': i % 97, 'status': ['active', 'idle', 'blocked'][i % 3 + 1], 'bio': 'Bio of document ' || i || ': likes tea, maps and long walks.', 'filler': [repeat(md5((i * 7 + j)::VARCHAR), 1) FOR j IN range(26)]})::VARCHAR AS document FROM range(${n}) t(i)`,
  rows: (n) => `SELECT i::BIGINT AS key, 'customer ' || i || ' of region ' || (i % 47) AS name, (hash(i) % 1000000) / 100.0 AS score, i % 3 <> 0 AS active, TIMESTAMP '2024-01-01 00:00:00' + to_microseconds(i * 1234567) AS created_at FROM range(${n}) t(i)`,
  vectors: (n) => `SELECT 'vec' || lpad(i::VARCHAR, 12, '0') AS key, [sin(i * 0.37 + j)::FLOAT FOR j IN range(128)]::FLOAT[128] AS embedding FROM range(${n}) t(i)`,
};

const report = (name, rows, seconds) => {
  const rss = process.resourceUsage().maxRSS / 1024;
  console.log(`${name} ops_per_sec ${Math.round(rows / seconds)} peak_rss_mb ${rss.toFixed(1)}`);
};
const timed = async (sql) => {
  const start = process.hrtime.bigint();
  await db.run(sql);
  return Number(process.hrtime.bigint() - start) / 1e9;
};

if (command === 'make') {
  const [kv, json, vectors] = counts.map(Number);
  for (const [name, rows] of [['kv', kv], ['json', json], ['vectors', vectors]]) {
    await db.run(`CREATE TABLE ${name} AS ${selects[name](rows)}`);
    await db.run(`COPY ${name} TO '${dir}/${name}.parquet' (FORMAT parquet)`);
    await db.run(`COPY ${name} TO '${dir}/${name}.jsonl' (FORMAT json)`);
    await db.run(`DROP TABLE ${name}`);
  }
} else if (command === 'make-rows') {
  await db.run(`CREATE TABLE rows AS ${selects.rows(Number(counts[0]))}`);
  await db.run(`COPY rows TO '${dir}/rows.parquet' (FORMAT parquet)`);
  await db.run('DROP TABLE rows');
} else if (command === 'load-rows') {
  const load = await timed(`CREATE TABLE t AS SELECT * FROM read_parquet('${dir}/rows.parquet')`);
  const rows = Number((await db.runAndReadAll('SELECT count(*) FROM t')).getRows()[0][0]);
  report('duckdb_rows_parquet_load', rows, load);
  report('duckdb_rows_parquet_copy', rows, await timed(`COPY t TO '${dir}/duckdb_out_rows.parquet' (FORMAT parquet)`));
} else {
  for (const name of ['kv', 'json', 'vectors']) {
    for (const [format, source, copy] of [
      ['parquet', `read_parquet('${dir}/${name}.parquet')`, 'FORMAT parquet'],
      ['jsonl', `read_json('${dir}/${name}.jsonl', format = 'newline_delimited')`, 'FORMAT json'],
    ]) {
      const load = await timed(`CREATE TABLE t AS SELECT * FROM ${source}`);
      const rows = Number((await db.runAndReadAll('SELECT count(*) FROM t')).getRows()[0][0]);
      report(`duckdb_${name}_${format}_load`, rows, load);
      const out = `${dir}/duckdb_out_${name}.${format === 'parquet' ? 'parquet' : 'jsonl'}`;
      report(`duckdb_${name}_${format}_copy`, rows, await timed(`COPY t TO '${out}' (${copy})`));
      await db.run('DROP TABLE t');
    }
  }
}
