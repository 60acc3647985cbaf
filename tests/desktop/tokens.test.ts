import { describe, expect, it } from 'vitest';

import { appSession } from './appSession';
import { answerKeyringPrompt, lockKeyring } from './harness';

describe('token store commands against the keyring', () => {
  const app = appSession();

  const read = () => app().invoke('read_tokens');
  const write = (name: string, value: string) => app().invoke('write_token', { name, value });

  it('writes, replaces, reads and removes the two tokens', async () => {
    expect(await app().invoke('remove_tokens', { names: ['twitch_access_token', 'twitch_refresh_token'] })).toEqual({ ok: true, value: null });
    expect(await read()).toEqual({ ok: true, value: { twitch_access_token: null, twitch_refresh_token: null } });

    expect(await write('twitch_access_token', 'access-1')).toEqual({ ok: true, value: null });
    expect(await write('twitch_refresh_token', 'refresh-1')).toEqual({ ok: true, value: null });
    expect(await write('twitch_access_token', 'access-2')).toEqual({ ok: true, value: null });
    expect(await read()).toEqual({ ok: true, value: { twitch_access_token: 'access-2', twitch_refresh_token: 'refresh-1' } });

    expect(await app().invoke('remove_tokens', { names: ['twitch_access_token'] })).toEqual({ ok: true, value: null });
    expect(await read()).toEqual({ ok: true, value: { twitch_access_token: null, twitch_refresh_token: 'refresh-1' } });
  });

  it('refuses any other item name', async () => {
    const unknown = (name: string) => ({ ok: false, error: { code: 'invalid_argument', message: `Unknown token name: ${name}` } });
    expect(await write('login_password', 'x')).toEqual(unknown('login_password'));
    expect(await app().invoke('remove_tokens', { names: ['twitch_refresh_token', 'other'] })).toEqual(unknown('other'));
    expect(await read()).toMatchObject({ ok: true, value: { twitch_refresh_token: 'refresh-1' } });
  });

  it('asks to unlock a locked keyring: dismissed is an error, not "no tokens"; answered reads on', async () => {
    lockKeyring();
    const dismissed = read();
    await answerKeyringPrompt([]);
    expect(await dismissed).toEqual({ ok: false, error: { code: 'unavailable', message: 'Credential store is locked' } });

    const answered = read();
    await answerKeyringPrompt([process.env.QV_KEYRING_PASSWORD ?? '']);
    expect(await answered).toMatchObject({ ok: true, value: { twitch_refresh_token: 'refresh-1' } });
  });
});
