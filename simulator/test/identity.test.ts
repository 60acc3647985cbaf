import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { RunningSimulator } from '../src/index.js';
import { form, start } from './helpers.js';

const GRANT = 'urn:ietf:params:oauth:grant-type:device_code';
let sim: RunningSimulator;

beforeAll(async () => {
  sim = await start({ deviceInterval: 0.2, deviceExpiresIn: 60 });
});
afterAll(() => sim.stop());
beforeEach(() => sim.control.reset());

const device = () => form(`${sim.urls.identity}/oauth2/device`, { client_id: sim.clientId, scopes: 'user:read:chat user:read:follows' });
const poll = (code: string) => form(`${sim.urls.identity}/oauth2/token`, { client_id: sim.clientId, device_code: code, grant_type: GRANT });
const refresh = (token: string) =>
  form(`${sim.urls.identity}/oauth2/token`, { client_id: sim.clientId, grant_type: 'refresh_token', refresh_token: token });
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe('device-code grant', () => {
  it('is pending until approved, then gives a token once; the code cannot be redeemed twice', async () => {
    const { body: dev } = await device();
    expect((await poll(dev.device_code)).body.message).toBe('authorization_pending');
    await sim.control.approve(dev.user_code);
    await pause(200);
    const ok = await poll(dev.device_code);
    expect(ok.status).toBe(200);
    expect(ok.body).toMatchObject({ token_type: 'bearer', scope: ['user:read:chat', 'user:read:follows'] });
    await pause(200);
    expect(await poll(dev.device_code)).toEqual({ status: 400, body: { status: 400, message: 'invalid device code' } });
    const users = await fetch(`${sim.urls.api}/users`, { headers: { Authorization: `Bearer ${ok.body.access_token}`, 'Client-Id': sim.clientId } });
    expect(users.status).toBe(200);
  });

  it.each([
    ['deny', undefined, 'invalid device code'],
    ['expire', undefined, 'invalid device code'],
    ['deny', 'rfc8628', 'access_denied'],
    ['expire', 'rfc8628', 'expired_token'],
  ] as const)('%s (answers: %s) ends polling with %s', async (action, mode, message) => {
    if (mode) await sim.control.setDeviceEndAnswers(mode);
    const { body: dev } = await device();
    await sim.control[action](dev.user_code);
    expect(await poll(dev.device_code)).toEqual({ status: 400, body: { status: 400, message } });
  });

  it('answers slow_down to a poll faster than the interval', async () => {
    const { body: dev } = await device();
    await poll(dev.device_code);
    expect((await poll(dev.device_code)).body.message).toBe('slow_down');
    await pause(220);
    expect((await poll(dev.device_code)).body.message).toBe('authorization_pending');
  });

  it('the verification page approves the code shown', async () => {
    const { body: dev } = await device();
    const page = await fetch(dev.verification_uri).then((r) => r.text());
    expect(page).toContain(dev.user_code);
    const done = await fetch(`${sim.urls.identity}/activate`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ user_code: dev.user_code, action: 'approve' }).toString(),
    }).then((r) => r.text());
    expect(done).toContain('Approved');
    expect((await sim.control.deviceCodes())[0].status).toBe('approved');
  });

  it('auto-approves after the set delay', async () => {
    const auto = await start({ autoApproveSeconds: 0.1, deviceInterval: 0.05 });
    try {
      const { body: dev } = await form(`${auto.urls.identity}/oauth2/device`, { client_id: auto.clientId, scopes: '' });
      await pause(250);
      const r = await form(`${auto.urls.identity}/oauth2/token`, { client_id: auto.clientId, device_code: dev.device_code, grant_type: GRANT });
      expect(r.status).toBe(200);
    } finally {
      await auto.stop();
    }
  });

  it.each([
    [{ client_id: 'wrongclient', scopes: '' }, 'invalid client'],
    [{ scopes: '' }, 'missing client id'],
    [{ client_id: 'CLIENT', scopes: 'user:read:chat not:a:scope' }, "invalid scope requested: 'not:a:scope'"],
  ])('refuses a bad device request %j', async (fields, message) => {
    const f = Object.fromEntries(Object.entries(fields).map(([k, v]) => [k, v === 'CLIENT' ? sim.clientId : v]));
    expect(await form(`${sim.urls.identity}/oauth2/device`, f)).toEqual({ status: 400, body: { status: 400, message } });
  });
});

describe('refresh grant', () => {
  it('rotates the refresh token: the old one stops working, the new one works', async () => {
    const t = await sim.control.mintToken();
    const first = await refresh(t.refresh_token);
    expect(first.status).toBe(200);
    expect(first.body.refresh_token).not.toBe(t.refresh_token);
    expect(await refresh(t.refresh_token)).toEqual({ status: 400, body: { status: 400, message: 'Invalid refresh token' } });
    expect((await refresh(first.body.refresh_token)).status).toBe(200);
  });

  it('a refresh token with "+", "/" and "%" only matches when sent form-encoded', async () => {
    const t = await sim.control.mintToken();
    expect(t.refresh_token).toMatch(/%/);
    const raw = await fetch(`${sim.urls.identity}/oauth2/token`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: `client_id=${sim.clientId}&grant_type=refresh_token&refresh_token=${t.refresh_token}`,
    });
    expect(raw.status).toBe(400);
    expect((await refresh(t.refresh_token)).status).toBe(200);
  });

  it('an expired access token fails validation and Helix until refreshed', async () => {
    const t = await sim.control.mintToken();
    await sim.control.expireTokens(t.access_token);
    const v = await fetch(`${sim.urls.identity}/oauth2/validate`, { headers: { Authorization: `OAuth ${t.access_token}` } });
    expect(v.status).toBe(401);
    expect(await v.json()).toEqual({ status: 401, message: 'invalid access token' });
    const h = await fetch(`${sim.urls.api}/users`, { headers: { Authorization: `Bearer ${t.access_token}`, 'Client-Id': sim.clientId } });
    expect(h.status).toBe(401);
    const fresh = await refresh(t.refresh_token);
    const ok = await fetch(`${sim.urls.identity}/oauth2/validate`, { headers: { Authorization: `Bearer ${fresh.body.access_token}` } });
    expect((await ok.json()).expires_in).toBeGreaterThan(14000);
  });
});
