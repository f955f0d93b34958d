// arrow-rs through parquet-wasm, as a reader and writer of Parquet files:
//   schema <file> <out.json>     the Arrow schema arrow-rs takes from the file
//                                (fields with their C data interface format
//                                string, nullability and children)
//   rewrite <file> <out.parquet> reads the file into Arrow and writes it again
//                                with arrow-rs at its default settings
import { readFileSync, writeFileSync } from 'node:fs';
import * as wasm from 'parquet-wasm/node';

const [command, input, output] = process.argv.slice(2);
const bytes = new Uint8Array(readFileSync(input));

// ArrowSchema on wasm32: format, name, metadata pointers, then the 64-bit
// flags and child count, then the children pointer.
function fieldAt(view, memory, address) {
  const text = (pointer) => {
    if (pointer === 0) return null;
    let end = pointer;
    while (memory[end] !== 0) ++end;
    return new TextDecoder().decode(memory.subarray(pointer, end));
  };
  const flags = view.getBigInt64(address + 16, true);
  const count = Number(view.getBigInt64(address + 24, true));
  const childrenAt = view.getUint32(address + 32, true);
  const children = [];
  for (let i = 0; i < count; ++i) children.push(fieldAt(view, memory, view.getUint32(childrenAt + 4 * i, true)));
  return { name: text(view.getUint32(address + 4, true)), format: text(view.getUint32(address, true)),
           nullable: (flags & 2n) !== 0n, children };
}

if (command === 'schema') {
  const schema = wasm.readSchema(bytes);
  const ffi = schema.toFFI();
  const buffer = wasm.wasmMemory().buffer;
  const root = fieldAt(new DataView(buffer), new Uint8Array(buffer), ffi.addr());
  writeFileSync(output, JSON.stringify({ fields: root.children, metadata: [...schema.metadata().keys()] }));
} else if (command === 'rewrite') {
  writeFileSync(output, wasm.writeParquet(wasm.readParquet(bytes)));
} else {
  throw new Error(`unknown command ${command}`);
}
