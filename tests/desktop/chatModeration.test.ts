// A moderator's deletion in the real window: a line on screen, deleted through the simulator's
// control port, shows "message deleted" in place of its text while its sender stays.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startSimulator } from '../../simulator/src/index.ts';
import { Driver, elementId, forgetStoredTokens, type Session, stopAll, waitFor } from './harness';

type Simulator = Awaited<ReturnType<typeof startSimulator>>;
interface SimChannel {
  id: string;
  login: string;
  display_name: string;
}

async function find(session: Session, css: string, using = 'css selector'): Promise<string> {
  return waitFor(async () => {
    const id = elementId(await session.command('POST', '/element', { using, value: css }));
    if (typeof id !== 'string') throw new Error(`no element ${css}`);
    return id;
  }, css);
}

async function click(session: Session, css: string, using = 'css selector'): Promise<void> {
  await session.command('POST', `/element/${await find(session, css, using)}/click`, {});
}

async function type(session: Session, css: string, text: string): Promise<void> {
  await session.command('POST', `/element/${await find(session, css)}/value`, { text });
}

/** Waits until a script run in the page returns something truthy, and returns it. */
function until<T>(session: Session, script: string, what: string, timeoutMs = 15_000): Promise<T> {
  return waitFor(() => session.execute<T>(script), what, timeoutMs);
}

describe('moderation in the real window', () => {
  let sim: Simulator;
  let driver: Driver;
  let session: Session | undefined;

  beforeAll(async () => {
    // The UI is built for the simulator's fixed ports (run.sh holds the port lock).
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

  it('a line deleted through the control port shows "message deleted", its sender kept', async () => {
    session = await driver.session();
    const s = session;
    await click(s, `//button[contains(., "Login with Twitch")]`, 'xpath');
    const code = await until<string>(s, `return document.querySelector('[data-testid="user-code"]')?.textContent ?? ''`, 'the code');
    await sim.control.approve(code.trim());
    await until(s, `return [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Logout'))`, 'the main layout', 20_000);

    const live = (await sim.control.channels(true)) as SimChannel[];
    const [channel, sender] = live.filter((c) => !live.some((o) => o !== c && o.login.startsWith(c.login)));
    await click(s, 'header input[type="text"]');
    await type(s, 'header input[type="text"]', channel.login);
    await click(s, `[data-testid="search-list"] img[alt="${channel.display_name}"]`);
    const tile = `[data-testid="stream-tile"][data-channel="${channel.login}"]`;
    await until(s, `return !document.querySelector('${tile} input[placeholder="Message"]')?.disabled`, 'the chat input', 20_000);
    // Deletions reach the page once its moderation subscription for the channel is made.
    await waitFor(
      async () =>
        ((await sim.control.subscriptions()) as Array<{ type: string; status: string; condition: { broadcaster_user_id?: string } }>).some(
          (x) => x.type === 'channel.chat.message_delete' && x.status === 'enabled' && x.condition.broadcaster_user_id === channel.id,
        ),
      'the deletion subscription',
    );

    const sent = (await sim.control.injectChat({ broadcaster_id: channel.id, text: 'a line to be removed', chatter_user_id: sender.id })) as {
      message_id: string;
    };
    const line = `${tile} [data-message-id="${sent.message_id}"]`;
    await until(s, `return document.querySelector('${line}')?.textContent.includes('a line to be removed')`, 'the line on screen');
    expect(((await sim.control.deleteChatMessage(channel.id, sent.message_id)) as { delivered: number }).delivered).toBe(1);
    const shown = await until<string>(
      s,
      `const t = document.querySelector('${line}')?.textContent ?? ''; return t.includes('message deleted') ? t : ''`,
      'the line deleted',
    );
    expect(shown).toBe(`${sender.display_name}: message deleted`);
  });
});
