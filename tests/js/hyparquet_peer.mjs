// hyparquet and hyparquet-writer, as a second pair of Parquet reader and writer:
//   read <file> <out.jsonl>   every row as one JSON object with all columns in
//                             file order (null cells as null), dates as days
//                             and timestamps as microseconds since the epoch,
//                             64-bit integers as exact digits
//   write <out.parquet>       a file of 2,500 rows made by hyparquet-writer
import { readFileSync, writeFileSync } from 'node:fs';
import { parquetReadObjects } from 'hyparquet';
import { parquetWriteBuffer } from 'hyparquet-writer';

const [command, path, output] = process.argv.slice(2);

function json(value) {
  if (value === null || value === undefined) return 'null';
  if (typeof value === 'bigint') return value.toString();
  if (Array.isArray(value)) return `[${value.map(json).join(',')}]`;
  if (typeof value === 'object') {
    return `{${Object.entries(value).map(([k, v]) => `${JSON.stringify(k)}:${json(v)}`).join(',')}}`;
  }
  return JSON.stringify(value);
}

if (command === 'read') {
  const bytes = readFileSync(path);
  const file = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const rows = await parquetReadObjects({
    file,
    parsers: {
      dateFromDays: (days) => days,
      timestampFromMilliseconds: (millis) => BigInt(millis) * 1000n,
      timestampFromMicroseconds: (micros) => BigInt(micros),
    },
  });
  writeFileSync(output, rows.map((row) => json(row) + '\n').join(''));
} else if (command === 'write') {
  const n = 2500;
  const range = (f) => Array.from({ length: n }, (_, i) => f(i));
  const buffer = parquetWriteBuffer({
    columnData: [
      { name: 'id', data: range((i) => BigInt(i)), type: 'INT64', nullable: false },
      { name: 'key', data: range((i) => (i % 7 === 0 ? null : `key-${i}`)), type: 'STRING' },
      { name: 'small', data: range((i) => i % 1000 - 500), type: 'INT32' },
      { name: 'weight', data: range((i) => (i % 11 === 0 ? null : i * 0.25)), type: 'DOUBLE' },
      { name: 'flag', data: range((i) => i % 3 === 0), type: 'BOOLEAN' },
      { name: 'category', data: range((i) => `dict-${i % 4}`), type: 'STRING' },
      { name: 'seen', data: range((i) => new Date(1704067200000 + i * 1000)), type: 'TIMESTAMP' },
    ],
  });
  writeFileSync(path, new Uint8Array(buffer));
} else {
  throw new Error(`unknown command ${command}`);
}
