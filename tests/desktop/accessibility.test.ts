// axe-core in the real WebKit window: the workspace with four streams and chat lines in every
// script has no serious or critical violation. A screenshot of it lands in artifacts/desktop/.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';

import { startSimulator, searchDistinct } from '../../simulator/src/index.ts';
import { axeSource, type Finding, RUN_AXE } from '../support/axe';
import { Driver, elementId, forgetStoredTokens, mainWindowId, type Session, stopAll, waitFor, windowScreenshot } from './harness';

const ARTIFACTS = path.resolve(__dirname, '../../artifacts/desktop');
type Simulator = Awaited<ReturnType<typeof startSimulator>>;
interface SimChannel {
  id: string;
  login: string;
  display_name: string;
}

let sim: Simulator;
let driver: Driver;
let session: Session | undefined;

beforeAll(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  sim = await startSimulator({ seed: 1, autoApproveSeconds: 0, chatRate: 0, deviceInterval: 1 });
  forgetStoredTokens();
  driver = await Driver.start();
});

afterAll(async () => {
  await session?.close();
  await driver?.stop();
  await stopAll();
  await sim?.stop();
});

const until = <T>(s: Session, script: string, what: string, timeoutMs = 20_000) => waitFor(() => s.execute<T>(script), what, timeoutMs);

async function find(s: Session, css: string): Promise<string> {
  return waitFor(async () => elementId(await s.command('POST', '/element', { using: 'css selector', value: css })), css);
}

async function openFromSearch(s: Session, channel: SimChannel): Promise<void> {
  const box = await find(s, 'header input[type="text"]');
  await s.command('POST', `/element/${box}/click`, {});
  await s.command('POST', `/element/${box}/value`, { text: channel.login });
  const entry = await find(s, `[data-testid="search-list"] img[alt="${channel.display_name}"]`);
  await s.command('POST', `/element/${entry}/click`, {});
  await find(s, `[data-testid="stream-tile"][data-channel="${channel.login}"]`);
}

it('finds no serious or critical violation in the workspace with four streams', async () => {
  // Signed in from the keyring at start.
  session = await driver.session();
  const minted = (await sim.control.mintToken()) as { access_token: string; refresh_token: string };
  for (const [name, value] of [
    ['twitch_access_token', minted.access_token],
    ['twitch_refresh_token', minted.refresh_token],
  ]) {
    expect(await session.invoke('write_token', { name, value })).toEqual({ ok: true, value: null });
  }
  await session.close();
  session = await driver.session();
  const s = session;
  await until(s, `return [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Logout'))`, 'the main layout');

  const live = (await sim.control.channels(true)) as SimChannel[];
  const four = searchDistinct(live).slice(0, 4);
  for (const channel of four) await openFromSearch(s, channel);
  const [first] = four;
  const chat = `[data-testid="stream-tile"][data-channel="${first.login}"] [data-testid="chat-messages"]`;
  await until(s, `return !document.querySelector('[data-channel="${first.login}"] input[placeholder="Message"]').disabled`, 'the chat');
  const lines = ['你好，世界 こんにちは 안녕하세요', 'مرحبا بالعالم', 'שלום עולם', 'สวัสดีชาวโลก', 'नमस्ते दुनिया', 'hello 🎉🔥👋'];
  for (const text of lines) await sim.control.injectChat({ broadcaster_id: first.id, text });
  await until(s, `return document.querySelectorAll('${chat} [data-message-id]').length === ${lines.length}`, 'the lines in every script');
  // Every player frame is there (and titled) before the page is checked.
  await until(s, `return document.querySelectorAll('[data-testid="stream-tile"] iframe[title]').length === 4`, 'four titled player frames');

  await s.execute(`${axeSource()}; return true;`);
  const found = await s.executeAsync<Finding[]>(RUN_AXE);
  // From the X server: WebDriver's screenshot of a page drawn without compositing may never return.
  writeFileSync(path.join(ARTIFACTS, 'accessibility-workspace.png'), windowScreenshot(await waitFor(() => mainWindowId(), 'the main window')));
  expect(found).toEqual([]);
}, 240_000);
