// Plain static server for the bare window's run: the UI build output on
// localhost:PORT, read from disk, index.html for anything not found.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';

const [dir, port] = process.argv.slice(2);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };
createServer(async (req, res) => {
  const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
  const file = path.join(dir, path.normalize(name));
  let body;
  let found = file.startsWith(path.resolve(dir));
  try {
    body = await readFile(found ? file : path.join(dir, 'index.html'));
  } catch {
    found = false;
    body = await readFile(path.join(dir, 'index.html'));
  }
  res.writeHead(200, { 'content-type': (found && types[path.extname(file)]) || 'text/html', 'cache-control': 'no-cache' });
  res.end(body);
}).listen(Number(port), 'localhost');
