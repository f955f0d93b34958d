// DuckDB beside bench/arrow_file_bench: reads the files our writers just made
// (one thread, then DuckDB's default thread count), touching every column,
// and writes the same rows in the same formats at its default settings (one
// thread, then the default thread count).
//
//   node bench/arrow_peer.mjs DIR
//
// DIR holds kv.parquet, kv.csv, kv.jsonl, vectors.parquet and vectors.jsonl
// from arrow_file_bench. Prints `NAME ops_per_sec X peak_rss_mb Y` (rows per
// second; the peak resident size of this process so far).
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const require = createRequire(new URL('../tests/js/package.json', import.meta.url));
const { DuckDBInstance } = await import(pathToFileURL(require.resolve('@duckdb/node-api')).href);

const dir = process.argv[2];
const instance = await DuckDBInstance.create(':memory:');
const db = await instance.connect();

function report(name, rows, seconds) {
  const rss = process.resourceUsage().maxRSS / 1024;
  console.log(`${name} ops_per_sec ${Math.round(rows / seconds)} peak_rss_mb ${rss.toFixed(1)}`);
}

async function timed(sql) {
  const start = process.hrtime.bigint();
  const reader = await db.runAndReadAll(sql);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { seconds, rows: reader.getRows() };
}

const sources = {
  parquet: (f) => `read_parquet('${dir}/${f}.parquet')`,
  csv: (f) => `read_csv('${dir}/${f}.csv')`,
  jsonl: (f) => `read_json('${dir}/${f}.jsonl', format = 'newline_delimited')`,
};
// Every column is decoded: lengths of the texts, the integers summed, two
// items of every vector.
const touch = {
  kv: 'count(*), sum(length(key)), sum(length(value)), sum(n % 1000)',
  vectors: 'count(*), sum(length(key)), sum(embedding[1] + embedding[128])',
};

const files = [['kv', 'parquet'], ['kv', 'csv'], ['kv', 'jsonl'], ['vectors', 'parquet'], ['vectors', 'jsonl']];
for (const [threads, label] of [['1', 'threads1'], [null, 'default']]) {
  if (threads) await db.run(`SET threads = ${threads}`); else await db.run('RESET threads');
  for (const [file, format] of files) {
    const { seconds, rows } = await timed(`SELECT ${touch[file]} FROM ${sources[format](file)}`);
    report(`duckdb_${file}_${format}_read_${label}`, Number(rows[0][0]), seconds);
  }
}

// Writing: the rows are loaded into DuckDB's own tables first, so only the
// encoding and the file write are timed, one thread and then the default.
for (const file of ['kv', 'vectors']) {
  await db.run(`CREATE TABLE ${file} AS SELECT * FROM ${sources.parquet(file)}`);
}
for (const [threads, label] of [['1', 'threads1'], [null, 'default']]) {
  if (threads) await db.run(`SET threads = ${threads}`); else await db.run('RESET threads');
  for (const file of ['kv', 'vectors']) {
    const count = Number((await db.runAndReadAll(`SELECT count(*) FROM ${file}`)).getRows()[0][0]);
    const formats = file === 'kv' ? ['parquet', 'csv', 'jsonl'] : ['parquet', 'jsonl'];
    for (const format of formats) {
      const options = { parquet: 'FORMAT parquet', csv: 'FORMAT csv, HEADER', jsonl: 'FORMAT json' }[format];
      const { seconds } = await timed(`COPY ${file} TO '${dir}/duckdb_${file}.${format}' (${options})`);
      report(`duckdb_${file}_${format}_write_${label}`, count, seconds);
    }
  }
}
