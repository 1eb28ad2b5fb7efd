// Peer: DuckDB's partitioned COPY, through the npm package @duckdb/node-api.
//
//   node duckdb_split.mjs FILE COLUMN OUTDIR
import { DuckDBInstance } from '@duckdb/node-api';

const [file, column, outdir] = process.argv.slice(2);
const quote = (s) => "'" + s.replaceAll("'", "''") + "'";
const ident = (s) => '"' + s.replaceAll('"', '""') + '"';

const instance = await DuckDBInstance.create(':memory:');
const conn = await instance.connect();
await conn.run(
  `COPY (SELECT * FROM read_csv(${quote(file)}, header = true, all_varchar = true)) ` +
    `TO ${quote(outdir)} (FORMAT CSV, PARTITION_BY (${ident(column)}), OVERWRITE_OR_IGNORE true)`,
);
