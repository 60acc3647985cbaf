// A static server for a build of the UI (ui/dist or a build of its own, or of its player page), for
// the browser suite and the benchmarks: loopback only, `index.html` for any path that names no file
// (the page routes itself), nothing served from outside the directory, and the build's
// `content-security-policy` with every answer as the host's page server sends it.
import { createReadStream, existsSync, readFileSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve, sep } from 'node:path';

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
};

export interface PageServer {
  server: Server;
  port: number;
  /** http://localhost:<port>/ — the page must be served under the host name `localhost` for the player's parent rule. */
  baseUrl: string;
  close(): Promise<void>;
}

/** The file a request path stands for: the named file under `base`, else `base/index.html`. */
export function pageFile(base: string, requestUrl: string): string {
  let path: string;
  try {
    path = decodeURIComponent(new URL(requestUrl, 'http://localhost').pathname);
  } catch {
    path = '/';
  }
  const file = normalize(join(base, path));
  if (!file.startsWith(base + sep) || !existsSync(file) || statSync(file).isDirectory()) return join(base, 'index.html');
  return file;
}

/**
 * Serves `root` on `host` (default 127.0.0.1) and `port` (default 0: an ephemeral one). Every answer
 * says `no-cache`, so a page always loads what the directory holds now.
 */
export async function servePages(root: string, { host = '127.0.0.1', port = 0 }: { host?: string; port?: number } = {}): Promise<PageServer> {
  const base = resolve(root);
  // The build's policy for its pages, sent as the host sends it.
  const policyFile = join(base, 'content-security-policy');
  const policy = existsSync(policyFile) ? readFileSync(policyFile, 'utf8').trim() : '';
  const server = createServer((req, res) => {
    const file = pageFile(base, req.url ?? '/');
    res.writeHead(200, {
      'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-cache',
      ...(policy ? { 'Content-Security-Policy': policy } : {}),
    });
    createReadStream(file)
      .on('error', () => res.destroy())
      .pipe(res);
  });
  await new Promise<void>((done, fail) => {
    server.once('error', fail);
    server.listen(port, host, () => {
      server.off('error', fail);
      done();
    });
  });
  const bound = (server.address() as AddressInfo).port;
  return {
    server,
    port: bound,
    baseUrl: `http://localhost:${bound}/`,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}
