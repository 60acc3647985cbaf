// Where the bytes of each script of the UI's build come from, read from its source map: per package
// (node_modules) or folder of the app (per file with `files`), the plain bytes and what that text
// takes in Brotli alone. The Brotli figures are a guide: inside the whole script a part packs
// tighter, so taking a part out saves less than its figure (dnd-kit's sortable preset: 2.2 KB
// alone, 1.8 KB out of the chunk).
//
//   node --import tsx sources.mts <measured assets> <the same build with hidden source maps> [files]
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const [measured, mapped, detail] = process.argv.slice(2);
const brotli = (text: string) =>
  brotliCompressSync(Buffer.from(text), {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_LGWIN]: 22,
      [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_TEXT,
    },
  }).length;

const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
/** The mappings' segments as [generated line, generated column, source index or -1]. */
function* segments(mappings: string): Generator<[number, number, number]> {
  let source = 0;
  const lines = mappings.split(';');
  for (let line = 0; line < lines.length; line++) {
    let column = 0;
    for (const segment of lines[line].split(',')) {
      if (!segment) continue;
      const fields: number[] = [];
      let value = 0;
      let shift = 0;
      for (const char of segment) {
        const digit = BASE64.indexOf(char);
        value += (digit & 31) << shift;
        if (digit & 32) shift += 5;
        else {
          fields.push(value & 1 ? -(value >>> 1) : value >>> 1);
          value = shift = 0;
        }
      }
      column += fields[0];
      if (fields.length > 1) source += fields[1];
      yield [line, column, fields.length > 1 ? source : -1];
    }
  }
}

function groupOf(path: string | null): string {
  if (path === null) return '(bundler glue)';
  const pkg = path.match(/node_modules\/((?:@[^/]+\/)?[^/]+)/);
  if (pkg) return pkg[1];
  const app = path.replace(/^(\.\.\/)+/, '').replace(/^.*?\bui\//, 'ui/');
  return detail === 'files' ? app : app.replace(/\/[^/]+$/, '');
}

const kb = (bytes: number) => (bytes / 1024).toFixed(1).padStart(7);
for (const name of readdirSync(mapped).filter((f) => f.endsWith('.js'))) {
  const code = readFileSync(join(mapped, name), 'utf8');
  let same = false;
  try {
    same = readFileSync(join(measured, name), 'utf8') === code;
  } catch {
    // Not in the measured build: said below.
  }
  const map = JSON.parse(readFileSync(join(mapped, `${name}.map`), 'utf8')) as { sources: string[]; mappings: string };
  const lines = code.split('\n');
  const text = new Map<string, string>();
  const add = (source: number, part: string) => {
    const group = groupOf(source < 0 ? null : map.sources[source]);
    text.set(group, (text.get(group) ?? '') + part);
  };
  let at: { line: number; column: number; source: number } | null = null;
  for (const [line, column, source] of segments(map.mappings)) {
    if (at && at.line === line) add(at.source, lines[line].slice(at.column, column));
    else if (at) add(at.source, lines[at.line].slice(at.column));
    at = { line, column, source };
  }
  if (at) add(at.source, lines[at.line].slice(at.column));
  console.log(`${name}: ${kb(code.length)} KB plain, ${kb(brotli(code))} KB Brotli${same ? '' : ' (NOT the measured build)'}`);
  console.log('    plain  Brotli alone (KB)');
  const rows = [...text].map(([group, part]) => ({ group, plain: part.length, packed: brotli(part) })).sort((a, b) => b.plain - a.plain);
  for (const { group, plain, packed } of rows) console.log(`  ${kb(plain)} ${kb(packed)}  ${group}`);
}
