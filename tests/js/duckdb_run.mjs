// Runs each argument as one DuckDB SQL statement, in order, in one in-memory
// database: the tests' way to write files with DuckDB and to read back what
// DuckDB sees in a file (COPY ... TO a JSON-lines file).
import { DuckDBInstance } from '@duckdb/node-api';

const instance = await DuckDBInstance.create(':memory:');
const db = await instance.connect();
for (const statement of process.argv.slice(2)) {
  await db.run(statement);
}
