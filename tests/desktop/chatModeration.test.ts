// A moderator's deletion in the real window: a line on screen, deleted through the simulator's
// control port, shows "message deleted" in place of its text while its sender stays.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startSimulator, searchDistinct } from '../../simulator/src/index.ts';
import { Driver, forgetStoredTokens, type Session, stopAll, waitFor } from './harness';
import { openFromSearch, signIn, until } from './steps';

type Simulator = Awaited<ReturnType<typeof startSimulator>>;
interface SimChannel {
  id: string;
  login: string;
  display_name: string;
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
    await signIn(s, (code) => sim.control.approve(code));

    const live = (await sim.control.channels(true)) as SimChannel[];
    const [channel, sender] = searchDistinct(live);
    await openFromSearch(s, channel);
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
