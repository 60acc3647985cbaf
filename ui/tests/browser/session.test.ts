import type { Page, Request } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { probeOf, signIn, startHarness, waitForConsole, type Harness } from './harness';

let h: Harness;

beforeAll(async () => {
  h = await startHarness();
});

afterAll(async () => {
  await h?.stop();
});

// Every run of this file doubles as the check that secrets stay out of the console.
afterEach(async () => {
  if (h?.page) await h.expectNoSecretsInConsole();
});

const loginButton = (page: Page) => page.getByRole('button', { name: 'Login with Twitch' });
const logoutButton = (page: Page) => page.getByRole('button', { name: 'Logout' });

async function showCode(page: Page): Promise<string> {
  await loginButton(page).click();
  return (await page.getByTestId('user-code').textContent({ timeout: 10_000 })) ?? '';
}

/**
 * The addresses the page requests while `act` runs, up to a marker request the page sends after it:
 * a page's requests go out in the order it makes them, so once the marker is seen every request
 * made before it has been seen too.
 */
async function requestsDuring(page: Page, act: () => Promise<unknown> = async () => undefined): Promise<string[]> {
  const seen: string[] = [];
  const onRequest = (request: Request) => seen.push(request.url());
  page.on('request', onRequest);
  try {
    await act();
    // To the identity host, which the page's policy lets it reach (its own origin it may not fetch).
    const marker = new URL(`/after-the-wait-${Date.now()}`, h.sim.urls.identity).href;
    await page.evaluate((url) => void fetch(url).catch(() => undefined), marker);
    await expect.poll(() => seen.includes(marker)).toBe(true);
    return seen.slice(0, seen.indexOf(marker));
  } finally {
    page.off('request', onRequest);
  }
}

/** The token polls among the requests the page makes while `act` runs (see requestsDuring). */
async function tokenPollsDuring(page: Page, act: () => Promise<unknown>): Promise<number> {
  return (await requestsDuring(page, act)).filter((url) => url.includes('/oauth2/token')).length;
}

async function identityRequests(path: string) {
  return (await h.sim.control.requests({ host: 'identity', path, method: 'POST' })) as Array<{ time: number | string; status: number }>;
}

describe('device-code sign-in', () => {
  it('shows the code as sent, opens the verification page, and signs in once approved', async () => {
    const page = await h.openApp();
    const shown = await showCode(page);
    const [issued] = await h.sim.control.deviceCodes();
    expect(shown).toBe(issued.user_code);
    await expect.poll(() => h.host.openedUrls).toHaveLength(1);
    expect(h.host.openedUrls[0]).toContain(`${h.sim.urls.identity}/activate`);
    await expect(page.getByText(h.host.openedUrls[0], { exact: true }).isVisible()).resolves.toBe(true);
    await expect(page.getByText('Waiting for authorization...').isVisible()).resolves.toBe(true);

    await h.sim.control.approve(shown);
    const user = await h.sim.control.defaultUser();
    await logoutButton(page).waitFor({ timeout: 15_000 });
    await expect(page.getByAltText(String(user.display_name)).first().getAttribute('src')).resolves.toBe(user.profile_image_url);
    await expect(page.getByText(String(user.display_name), { exact: true }).isVisible()).resolves.toBe(true);
    expect([...h.host.tokens.keys()].sort()).toEqual(['twitch_access_token', 'twitch_refresh_token']);
    await waitForConsole(h, 'Got access token!');
  });

  it.each([
    ['denied', (code: string) => h.sim.control.deny(code), 'invalid_device_code', 'Device code sign-in ended: invalid device code'],
    ['expired', (code: string) => h.sim.control.expire(code), 'invalid_device_code', 'Device code sign-in ended: invalid device code'],
    ['denied (RFC 8628 answers)', (code: string) => h.sim.control.deny(code), 'rfc8628', 'User denied access'],
    ['expired (RFC 8628 answers)', (code: string) => h.sim.control.expire(code), 'rfc8628', 'Device code expired'],
  ])('returns to the Login button with no message when %s, and stops polling', async (_name, end, answers, logged) => {
    const page = await h.openApp();
    await page.clock.install();
    await h.sim.control.setDeviceEndAnswers(answers);
    const code = await showCode(page);
    await end(code);
    await loginButton(page).waitFor({ timeout: 10_000 });
    await waitForConsole(h, logged);
    await expect(page.getByTestId('device-code-panel').count()).resolves.toBe(0);
    expect(await page.locator('body').innerText()).not.toMatch(/error|denied|expired/i);
    expect(h.host.tokens.size).toBe(0);
    await expect.poll(async () => (await h.sim.control.deviceCodes())[0].status).not.toBe('pending');
    // The harness's interval is 1 s: a loop still running would poll within the next seconds.
    expect(await tokenPollsDuring(page, () => page.clock.fastForward(5_000))).toBe(0);
  });

  it('returns to the Login button at once on Cancel and stops polling', async () => {
    const page = await h.openApp();
    await page.clock.install();
    await showCode(page);
    await page.getByRole('button', { name: 'Cancel' }).click();
    await loginButton(page).waitFor({ timeout: 1000 });
    expect(await tokenPollsDuring(page, () => page.clock.fastForward(5_000))).toBe(0);
  });

  it('waits five seconds more after slow_down', async () => {
    const page = await h.openApp();
    await h.sim.control.addFault({
      host: 'identity',
      path: '/oauth2/token',
      mode: 'status',
      status: 400,
      body: { status: 400, message: 'slow_down' },
      count: 1,
    });
    await showCode(page);
    await expect.poll(async () => (await identityRequests('/oauth2/token')).length, { timeout: 15_000 }).toBeGreaterThanOrEqual(2);
    const [first, second] = (await identityRequests('/oauth2/token')).map((r) => new Date(r.time).getTime());
    // The harness's simulator asks for a 1 s interval: 1 s + 5 s after the slow_down.
    expect(second - first).toBeGreaterThanOrEqual(5900);
    expect(second - first).toBeLessThan(9000);
    await page.getByRole('button', { name: 'Cancel' }).click();
  });
});

describe('theme', () => {
  it('keeps oklch colours, the page font and the one-second spinner in the built page', async () => {
    const page = await h.openApp();
    await showCode(page);
    const styles = await page.evaluate(() => {
      const style = (el: Element | null) => (el ? getComputedStyle(el) : null);
      const screen = document.getElementById('root')!.firstElementChild;
      const spinner = style(document.querySelector('[data-testid="device-code-panel"] svg'));
      return {
        font: style(document.documentElement)!.fontFamily,
        screen: style(screen)!.backgroundColor,
        code: style(document.querySelector('[data-testid="user-code"]'))!.color,
        spin: spinner && [spinner.animationDuration, spinner.animationTimingFunction, spinner.animationIterationCount],
      };
    });
    expect(styles.font).toMatch(/^Inter, system-ui, Avenir, Helvetica, Arial, sans-serif$/);
    expect(styles.screen).toBe('oklch(0.21 0.006 285.885)');
    expect(styles.code).toBe('oklch(0.714 0.203 305.504)');
    expect(styles.spin).toEqual(['1s', 'linear', 'infinite']);
    await page.getByRole('button', { name: 'Cancel' }).click();
  });
});

describe('restoring the session at start', () => {
  it('signs in with a stored valid token, no click', async () => {
    const minted = await freshToken();
    const page = await h.openApp({ tokens: { twitch_access_token: minted.access_token }, resetSimulator: false });
    await logoutButton(page).waitFor({ timeout: 10_000 });
  });

  it('refreshes a refused token and stores the rotated pair', async () => {
    const minted = await freshToken();
    await h.sim.control.expireTokens(minted.access_token);
    const page = await h.openApp({
      tokens: { twitch_access_token: minted.access_token, twitch_refresh_token: minted.refresh_token },
      resetSimulator: false,
    });
    await logoutButton(page).waitFor({ timeout: 10_000 });
    const access = h.host.tokens.get('twitch_access_token');
    const refresh = h.host.tokens.get('twitch_refresh_token');
    expect(access).toBeTruthy();
    expect(access).not.toBe(minted.access_token);
    expect(refresh).not.toBe(minted.refresh_token);
    await waitForConsole(h, 'Token refreshed successfully');
  });

  it('stays signed out and keeps a refused token when there is no refresh token', async () => {
    const minted = await freshToken();
    await h.sim.control.expireTokens(minted.access_token);
    const page = await h.openApp({ tokens: { twitch_access_token: minted.access_token }, resetSimulator: false });
    // The identity host's validate endpoint refuses it; the user is not looked up.
    await expect.poll(async () => (await h.sim.control.requests({ host: 'identity', path: '/oauth2/validate', method: 'GET' })).length).toBe(1);
    await expect.poll(async () => (await probeOf(page)).taken['/oauth2/validate']).toBe(1);
    await expect(loginButton(page).isVisible()).resolves.toBe(true);
    expect((await probeOf(page)).fetched.filter((url) => url.includes('/helix/users'))).toEqual([]);
    expect(await h.sim.control.requests({ host: 'api', path: '/helix/users', method: 'GET' })).toEqual([]);
    expect(h.host.tokens.get('twitch_access_token')).toBe(minted.access_token);
  });

  it('sends nothing without stored tokens', async () => {
    const page = await h.openApp();
    await expect.poll(() => h.host.calls.some((c) => c.name === 'read_tokens')).toBe(true);
    // Whatever the page's start-up asks of the service is asked before a request it makes after it.
    expect((await requestsDuring(page)).filter((url) => !url.startsWith(h.baseUrl))).toEqual([]);
    const sent = (await h.sim.control.requests()) as Array<{ host: string }>;
    // (The marker of requestsDuring goes to the identity host, under a path of its own.)
    expect(sent.filter((r) => r.host === 'api' || (r.host === 'identity' && !(r as { path?: string }).path?.startsWith('/after-the-wait-')))).toEqual(
      [],
    );
    await expect(loginButton(page).isVisible()).resolves.toBe(true);
  });
});

const RETRYING = "Can't reach Twitch \u2014 retrying\u2026";
const UNREACHABLE = "Can't reach Twitch. Check your connection and try again.";
const LOGOUT_FAILED = 'Could not remove the saved sign-in. It will be removed at the next start.';

describe('when the service cannot be reached', () => {
  it.each(['refuse', '503', '429'] as const)(
    'an outage at start (%s) keeps both tokens, says so, and signs in by itself when it ends',
    async (mode) => {
      const minted = await freshToken();
      // The outage lasts until the test ends it, however long the page takes to start.
      await h.sim.control.startOutage({ host: 'api', mode, seconds: 600 });
      const tokens = { twitch_access_token: minted.access_token, twitch_refresh_token: minted.refresh_token };
      const page = await h.openApp({ tokens, resetSimulator: false });
      // Started again on a clock the test moves: the waits between attempts pass at once.
      await page.clock.install();
      await page.reload();
      await page.getByText(RETRYING, { exact: true }).waitFor({ timeout: 10_000 });
      await expect(loginButton(page).isEnabled()).resolves.toBe(true);
      expect(Object.fromEntries(h.host.tokens)).toEqual(tokens);

      await h.sim.control.endOutages();
      // The next attempt is due within the longest wait between two (a minute).
      await page.clock.fastForward(60_000);
      await logoutButton(page).waitFor({ timeout: 30_000 });
      expect(Object.fromEntries(h.host.tokens)).toEqual(tokens);
      expect(await identityRequests('/oauth2/token')).toEqual([]);
    },
  );

  it('Login that cannot get a code says the service cannot be reached, and works again afterwards', async () => {
    const page = await h.openApp();
    await h.sim.control.startOutage({ host: 'identity', mode: 'refuse', seconds: 600 });
    await loginButton(page).click();
    await page.getByText(UNREACHABLE, { exact: true }).waitFor({ timeout: 30_000 });
    await h.sim.control.endOutages();
    const code = await showCode(page);
    expect(code).toBe((await h.sim.control.deviceCodes())[0].user_code);
    await expect(page.getByText(UNREACHABLE).count()).resolves.toBe(0);
    await page.getByRole('button', { name: 'Cancel' }).click();
  });

  it('a start-up check that answers after a code sign-in changes nothing', async () => {
    await h.sim.control.reset();
    const me = await h.sim.control.defaultUser();
    const other = ((await h.sim.control.channels()) as Array<{ id: string; display_name: string }>).find((c) => c.id !== me.id)!;
    const old = await h.sim.control.mintToken({ userId: other.id });
    await h.sim.control.addFault({ host: 'api', path: '/helix/users', method: 'GET', mode: 'delay', seconds: 4, count: 1 });
    const page = await h.openApp({
      tokens: { twitch_access_token: old.access_token, twitch_refresh_token: old.refresh_token },
      resetSimulator: false,
    });
    await signIn(h, page);
    const signedIn = { ...Object.fromEntries(h.host.tokens) };
    expect(signedIn.twitch_access_token).not.toBe(old.access_token);
    const commands = (await probeOf(page)).invoked.length;

    // The slow check ends with a success for the old account: it is disregarded (nothing stored, nothing shown).
    const users = () => h.sim.control.requests({ host: 'api', path: '/helix/users', method: 'GET' }) as Promise<Array<{ status: number }>>;
    await expect.poll(async () => (await users()).filter((r) => r.status === 200).length, { timeout: 15_000 }).toBe(2);
    await expect.poll(async () => (await probeOf(page)).taken['/helix/users'], { timeout: 15_000 }).toBe(2);
    expect((await probeOf(page)).invoked.slice(commands).filter((name) => name === 'write_token' || name === 'remove_tokens')).toEqual([]);
    await expect(page.getByText(String(me.display_name), { exact: true }).isVisible()).resolves.toBe(true);
    await expect(page.getByText(other.display_name, { exact: true }).count()).resolves.toBe(0);
    expect(Object.fromEntries(h.host.tokens)).toEqual(signedIn);
  });
});

describe('logout', () => {
  it('says so when the store refuses the removal, and the next start removes the tokens before using them', async () => {
    const page = await h.openApp();
    await signIn(h, page);
    h.host.failNext('remove_tokens', 'unavailable', 'Credential store is locked');
    await logoutButton(page).click();
    await page.getByText(LOGOUT_FAILED, { exact: true }).waitFor({ timeout: 5000 });
    expect(h.host.tokens.size).toBe(2);

    await h.sim.control.clearRequests();
    await page.reload();
    await expect.poll(() => h.host.tokens.size).toBe(0);
    await loginButton(page).waitFor();
    // The start after the removal read the store (empty now) and asked the service nothing.
    await expect.poll(async () => (await probeOf(page)).taken['invoke:read_tokens']).toBe(1);
    expect((await probeOf(page)).invoked.filter((name) => name.includes('token'))).toEqual(['remove_tokens', 'read_tokens']);
    expect((await probeOf(page)).fetched.filter((url) => !url.startsWith(h.baseUrl))).toEqual([]);
    await expect(logoutButton(page).count()).resolves.toBe(0);
    expect(await h.sim.control.requests({ host: 'api' })).toEqual([]);
  });

  it('removes both tokens, shows the sign-in screen, and keeps the open streams for the next sign-in', async () => {
    const page = await h.openApp();
    await signIn(h, page);

    await page.getByTitle('Live Followed Channels').click();
    const entry = page.getByTestId('followed-entry').first();
    await entry.waitFor({ timeout: 10_000 });
    await entry.click();
    const strip = page.getByTestId('stream-strip').getByRole('button');
    await expect.poll(() => strip.count()).toBe(1);
    const opened = await strip.first().getAttribute('title');

    await logoutButton(page).click();
    await loginButton(page).waitFor({ timeout: 2000 });
    expect(h.host.tokens.size).toBe(0);

    await signIn(h, page);
    await expect.poll(() => strip.count()).toBe(1);
    await expect(strip.first().getAttribute('title')).resolves.toBe(opened);
    // The followed panel starts closed again.
    await expect(page.getByTestId('followed-panel').count()).resolves.toBe(0);
  });
});

/** Mints a token pair on a freshly reset simulator. */
async function freshToken() {
  await h.sim.control.reset();
  return h.sim.control.mintToken();
}
