import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

/**
 * The stand-in player's test stream: fragmented-MP4 pieces (H.264 + AAC) that
 * scripts/make-test-media.sh encodes with Debian's ffmpeg into a cache directory. The simulator
 * serves them; a player frame appends the init piece once and then the segments in a loop.
 */
export interface TestMedia {
  /** The MIME type with codecs, as a player asks MediaSource for it. */
  mime: string;
  init: Buffer;
  segments: Array<{ bytes: Buffer; seconds: number }>;
  /** One pass over every segment. */
  loopSeconds: number;
  /** Bytes per second of the stream, on average. */
  bytesPerSecond: number;
}

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
/** Where the pieces are kept unless QV_TEST_MEDIA_DIR says otherwise (not committed). */
export const DEFAULT_MEDIA_DIR = path.join(REPO, '.cache/test-media');

let loaded: TestMedia | undefined;

/**
 * The pieces, read once. When they are missing they are encoded first (a few seconds), so that a
 * simulator started outside `make` plays too; an encoder that is missing is an error that says so.
 */
export function testMedia(dir = process.env.QV_TEST_MEDIA_DIR || DEFAULT_MEDIA_DIR): TestMedia {
  if (loaded) return loaded;
  const list = path.join(dir, 'media.json');
  if (!existsSync(list)) execFileSync(path.join(REPO, 'scripts/make-test-media.sh'), [dir], { stdio: ['ignore', 'ignore', 'inherit'] });
  const meta = JSON.parse(readFileSync(list, 'utf8')) as { codecs: string; segments: Array<{ file: string; seconds: number }> };
  const segments = meta.segments.map((s) => ({ bytes: readFileSync(path.join(dir, s.file)), seconds: s.seconds }));
  const loopSeconds = segments.reduce((sum, s) => sum + s.seconds, 0);
  loaded = {
    mime: `video/mp4; codecs="${meta.codecs}"`,
    init: readFileSync(path.join(dir, 'init.mp4')),
    segments,
    loopSeconds,
    bytesPerSecond: Math.round(segments.reduce((sum, s) => sum + s.bytes.length, 0) / loopSeconds),
  };
  return loaded;
}
