// Probe tool (not a benchmark row): stand-in player frames in a 3 × 3 grid of a plain page, in a
// bare WebKitGTK browser (MiniBrowser under WebKitWebDriver, the engine's default autoplay policy),
// against a simulator on ephemeral ports (no port lock). Prints one JSON line per frame: whether the
// engine can play H.264 + AAC, whether the <video> is fed by a MediaSource, decoded and dropped
// pictures, muted and paused. QV_VIDEO_TILES sets the count (default 9), QV_VIDEO_SECONDS how long
// they play first, QV_VIDEO_SCREENSHOT a PNG of the display to write. This is how the decoder set
// was found: run it with GStreamer packages removed and added. Needs a display and a D-Bus session
// (scripts/lib/desktop-env.sh) and QV_APP set (the harness asks for it); run from simulator/ with
// `node --import tsx ../bench/video/plainPlayers.mts`.
import { startSimulator } from '../../simulator/src/index.ts';
import { Driver, type Session, waitFor, elementId } from '../../tests/desktop/harness.ts';
import { servePlainPlayersPage } from '../lib/plainPlayersPage.mts';

const TILES = Number(process.env.QV_VIDEO_TILES ?? 9);
const SECONDS = Number(process.env.QV_VIDEO_SECONDS ?? 10);
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

export const PROBE = `const v = document.querySelector('video');
if (!v) return null;
const q = v.getVideoPlaybackQuality ? v.getVideoPlaybackQuality() : null;
return { href: location.href,
  canPlay: typeof MediaSource === 'function' && MediaSource.isTypeSupported('video/mp4; codecs="avc1.42E01E,mp4a.40.2"'),
  mediaSource: window.playerMediaSource instanceof MediaSource && window.playerMediaSource.readyState === 'open',
  frames: q ? q.totalVideoFrames : -1, dropped: q ? q.droppedVideoFrames : -1, audioBytes: v.webkitAudioDecodedByteCount ?? -1,
  w: innerWidth, h: innerHeight, vis: document.visibilityState, muted: v.muted, paused: v.paused, time: v.currentTime, error: v.error && v.error.message,
  text: document.body.innerText.slice(0, 120) };`;

const sim = await startSimulator({
  seed: 1,
  chatRate: 0,
  ports: { api: 0, identity: 0, eventsub: 0, player: 0, cdn: 0, eventsubCell: 0, control: 0 },
});
const channels = (await sim.control.channels(true)).slice(0, TILES);
const page = await servePlainPlayersPage(
  sim.urls.playerScript,
  channels.map((c) => c.login),
);

const driver = await Driver.start();
let s: Session | undefined;
try {
  const value = await fetch(`${driver.url}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } } }),
  }).then((r) => r.json() as Promise<{ value: { sessionId: string } }>);
  s = new (await import('../../tests/desktop/harness.ts')).Session(`${driver.url}/session/${value.value.sessionId}`);
  await s.command('POST', '/window/rect', { x: 0, y: 0, width: 1920, height: 1080 });
  await s.command('POST', '/url', { url: page.url });
  await waitFor(
    async () => (await s!.command<unknown[]>('POST', '/elements', { using: 'css selector', value: 'iframe' })).length === TILES,
    'the frames',
  );
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  if (process.env.QV_VIDEO_SCREENSHOT)
    (await import('node:child_process')).execFileSync('import', ['-window', 'root', process.env.QV_VIDEO_SCREENSHOT]);
  const frames = await s.command<unknown[]>('POST', '/elements', { using: 'css selector', value: 'iframe' });
  for (const f of frames) {
    await s.command('POST', '/frame', { id: { 'element-6066-11e4-a52e-4f735466cecf': elementId(f) } });
    console.log(JSON.stringify(await s.execute(PROBE)));
    await s.command('POST', '/frame/parent', {});
  }
} finally {
  await s?.command('DELETE', '').catch(() => undefined);
  await driver.stop();
  page.close();
  await sim.stop();
}
