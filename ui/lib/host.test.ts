import { afterEach, describe, expect, it } from 'vitest';
import { invoke } from './host';

afterEach(() => {
  delete window.__QUORVISTA__;
});

describe('invoke', () => {
  it('resolves with the host value and passes the arguments', async () => {
    window.__QUORVISTA__ = { invoke: async (name, args) => ({ name, args }) };
    await expect(invoke('read_tokens', { a: 1 })).resolves.toEqual({ name: 'read_tokens', args: { a: 1 } });
  });

  it.each([
    ['an Error', new Error('Not allowed to open url file:///etc')],
    ['a string', 'Not allowed to open url file:///etc'],
  ])('rejects with the host error text when the host rejects with %s', async (_name, failure) => {
    window.__QUORVISTA__ = { invoke: () => Promise.reject(failure) };
    await expect(invoke('plugin:opener|open_url', { url: 'file:///etc' })).rejects.toBe('Not allowed to open url file:///etc');
  });

  it('rejects with a clear text when there is no host', async () => {
    await expect(invoke('read_tokens')).rejects.toBe('Host bridge unavailable');
  });
});
