import type { IncomingMessage, ServerResponse } from 'node:http';
import type { Catalogue } from './catalogue.js';
import { hash32 } from './rng.js';
import { gif, hsl, png } from './images.js';

const SCALE_PX: Record<string, number> = { '1.0': 28, '2.0': 56, '3.0': 112 };
const CACHE_CAP = 2000;
const cache = new Map<string, { type: string; body: Buffer }>();

/** A 5x5 mirrored pattern from a hash, the shape of an identicon. */
function cellOn(h: number, cx: number, cy: number): boolean {
  const col = cx < 3 ? cx : 4 - cx;
  return ((h >>> (col * 5 + cy)) & 1) === 1;
}

function emoteImage(id: string, animated: boolean, theme: string, px: number): { type: string; body: Buffer } {
  const h = hash32(id);
  const fg = hsl(h % 360, 0.7, theme === 'dark' ? 0.65 : 0.45);
  const cell = px / 7;
  const inside = (x: number, y: number) => {
    const cx = Math.floor(x / cell) - 1;
    const cy = Math.floor(y / cell) - 1;
    return cx >= 0 && cx < 5 && cy >= 0 && cy < 5 && cellOn(h, cx, cy);
  };
  if (!animated) {
    return { type: 'image/png', body: png(px, px, (x, y) => (inside(x, y) ? [...fg, 255] : [0, 0, 0, 0])) };
  }
  const alt = hsl((h + 180) % 360, 0.7, 0.55);
  const frames = [0, 1, 2, 3].map((f) => (x: number, y: number) => {
    if (!inside(x, y)) return 0;
    return (Math.floor(x / cell) + Math.floor(y / cell) + f) % 2 === 0 ? 1 : 2;
  });
  return { type: 'image/gif', body: gif(px, px, [[0, 0, 0], fg, alt, [255, 255, 255]], frames, 15) };
}

function pictureImage(seed: string, w: number, h: number): Buffer {
  const hh = hash32(seed);
  const bg = hsl(hh % 360, 0.55, 0.35);
  const fg = hsl((hh + 140) % 360, 0.7, 0.7);
  const cell = Math.min(w, h) / 7;
  const ox = (w - cell * 7) / 2;
  const oy = (h - cell * 7) / 2;
  return png(w, h, (x, y) => {
    const cx = Math.floor((x - ox) / cell) - 1;
    const cy = Math.floor((y - oy) / cell) - 1;
    const on = cx >= 0 && cx < 5 && cy >= 0 && cy < 5 && cellOn(hh, cx, cy);
    return on ? [...fg, 255] : [...bg, 255];
  });
}

function remember(key: string, make: () => { type: string; body: Buffer }) {
  let hit = cache.get(key);
  if (!hit) {
    hit = make();
    if (cache.size >= CACHE_CAP) cache.delete(cache.keys().next().value as string);
    cache.set(key, hit);
  }
  return hit;
}

function send(res: ServerResponse, img: { type: string; body: Buffer }): void {
  res.writeHead(200, {
    'Content-Type': img.type,
    'Content-Length': img.body.length,
    'Cache-Control': 'public, max-age=31536000, immutable',
  });
  res.end(img.body);
}

/** What the CDN reads of the simulator: the emotes and channels its pictures are drawn for. */
export interface CdnState {
  readonly cat: Pick<Catalogue, 'emotesById' | 'byPicture' | 'byLogin'>;
}

function notFound(res: ServerResponse): void {
  res.writeHead(404, { 'Content-Type': 'text/plain' }).end('Not Found');
}

export function cdnRoute(sim: CdnState, req: IncomingMessage, res: ServerResponse, url: URL): void {
  if (req.method !== 'GET' && req.method !== 'HEAD') return void res.writeHead(405).end();
  const path = url.pathname;
  let m = /^\/emoticons\/v2\/([^/]+)\/(static|animated|default)\/(light|dark)\/(1\.0|2\.0|3\.0)$/.exec(path);
  if (m) {
    const [, rawId, format, theme, scale] = m;
    let id: string;
    try {
      id = decodeURIComponent(rawId);
    } catch {
      return notFound(res);
    }
    const e = sim.cat.emotesById.get(id);
    if (!e) return notFound(res);
    const canAnimate = e.format.includes('animated');
    if (format === 'animated' && !canAnimate) return notFound(res);
    const animated = format === 'animated' || (format === 'default' && canAnimate);
    return send(
      res,
      remember(`e:${id}:${animated}:${theme}:${scale}`, () => emoteImage(id, animated, theme, SCALE_PX[scale])),
    );
  }
  m = /^\/badges\/v1\/([a-z_]+-\d+)\/([123])$/.exec(path);
  if (m) {
    const size = 18 * 2 ** (Number(m[2]) - 1);
    const [r, g, b] = hsl(hash32(m[1]) % 360, 0.7, 0.55);
    return send(
      res,
      remember(`b:${m[1]}:${size}`, () => ({
        type: 'image/png',
        body: png(size, size, (x, y) => {
          const dx = x - size / 2 + 0.5,
            dy = y - size / 2 + 0.5;
          return dx * dx + dy * dy < (size / 2) ** 2 ? [r, g, b, 255] : [0, 0, 0, 0];
        }),
      })),
    );
  }
  m = /^\/user-default-pictures-uv\/([0-9a-f-]{36})-profile_image-(\d+)x(\d+)\.png$/.exec(path);
  if (m) {
    const w = Math.min(600, Number(m[2]));
    const h = Math.min(600, Number(m[3]));
    return send(
      res,
      remember(`d:${w}x${h}`, () => ({
        type: 'image/png',
        body: png(w, h, (x, y) => {
          const dx = x - w / 2,
            dy = y - h * 0.4;
          const head = dx * dx + dy * dy < (w * 0.18) ** 2;
          const body = y > h * 0.62 && Math.abs(dx) < w * 0.3;
          return head || body ? [255, 255, 255, 255] : [145, 70, 255, 255];
        }),
      })),
    );
  }
  m = /^\/jtv_user_pictures\/([0-9a-f-]{36})-(profile_image-300x300|channel_offline_image-1920x1080)\.png$/.exec(path);
  if (m) {
    const c = sim.cat.byPicture.get(m[1]);
    if (!c) return notFound(res);
    const offline = m[2].startsWith('channel');
    const [w, h] = offline ? [640, 360] : [300, 300];
    return send(
      res,
      remember(`p:${m[1]}:${offline}`, () => ({ type: 'image/png', body: pictureImage(c.id + (offline ? 'o' : ''), w, h) })),
    );
  }
  m = /^\/previews-ttv\/live_user_([a-z0-9_]+)-(\d+)x(\d+)\.jpg$/.exec(path);
  if (m) {
    const c = sim.cat.byLogin.get(m[1]);
    if (!c) return notFound(res);
    // Previews are sent as PNG under the .jpg name; browsers go by the content.
    const w = Math.max(1, Math.min(640, Number(m[2])));
    const h = Math.max(1, Math.min(360, Number(m[3])));
    return send(
      res,
      remember(`v:${c.id}:${w}x${h}`, () => ({ type: 'image/png', body: pictureImage(`${c.id}v`, w, h) })),
    );
  }
  notFound(res);
}
