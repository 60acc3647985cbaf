// `node --import tsx tests/support/serve-pages.ts <dir> <port>`: the pages of <dir> on
// localhost:<port> until the process is ended (for scripts; the startup benchmark's bare window).
import { servePages } from './pageServer.ts';

const [dir, port] = process.argv.slice(2);
if (!dir || !port) {
  console.error('usage: serve-pages.ts <dir> <port>');
  process.exit(2);
}
await servePages(dir, { host: 'localhost', port: Number(port) });
