import { afterEach, describe, expect, it } from 'vitest';
import { HostStandIn } from '../../tests/support/hostStandIn';
import { callHost, HostError } from './host';
import { openUrl, readTokens, writeToken } from './hostCommands';

afterEach(() => {
  delete window.__QUORVISTA__;
});

describe('the page side of the bridge', () => {
  it('resolves with the host value and passes the arguments', async () => {
    window.__QUORVISTA__ = { invoke: async (name, args) => ({ name, args }) };
    await expect(callHost('read_tokens', { a: 1 })).resolves.toEqual({ name: 'read_tokens', args: { a: 1 } });
  });

  it.each([
    ["the host's code and message", Object.freeze({ code: 'not_allowed', message: 'Not allowed to open url file:///etc' }), 'not_allowed'],
    ['an Error of the engine', new Error('Not allowed to open url file:///etc'), 'failed'],
    ['a bare string', 'Not allowed to open url file:///etc', 'failed'],
  ])('rejects with a HostError when the bridge rejects with %s', async (_name, failure, code) => {
    window.__QUORVISTA__ = { invoke: () => Promise.reject(failure) };
    const rejected = await openUrl({ url: 'file:///etc' }).catch((error: unknown) => error);
    expect(rejected).toBeInstanceOf(HostError);
    expect(rejected).toMatchObject({ code, message: 'Not allowed to open url file:///etc' });
  });

  it('rejects as unavailable when there is no host', async () => {
    await expect(readTokens()).rejects.toMatchObject({ code: 'unavailable', message: 'Host bridge unavailable' });
  });

  it("gets the stand-in's answers and refusals by the commands' description", async () => {
    const host = new HostStandIn();
    host.install(window);
    await expect(writeToken({ name: 'twitch_access_token', value: 'a' })).resolves.toBeNull();
    await expect(readTokens()).resolves.toEqual({ twitch_access_token: 'a', twitch_refresh_token: null });
    await expect(writeToken({ name: 'password' as 'twitch_access_token', value: 'x' })).rejects.toMatchObject({ code: 'invalid_argument' });
    await expect(callHost('no_such_command', {})).rejects.toMatchObject({ code: 'not_found', message: 'Command no_such_command not found' });
    host.failNext('read_tokens', 'unavailable', 'Credential store is locked');
    await expect(readTokens()).rejects.toMatchObject({ code: 'unavailable', message: 'Credential store is locked' });
    expect(() => host.failNext('read_tokens', 'system', 'never')).toThrow('read_tokens never fails with system');
  });
});
