import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { signIn, startHarness, waitForConsole, type Harness } from './harness';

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
    ['denied', (code: string) => h.sim.control.deny(code), 'User denied access'],
    ['expired', (code: string) => h.sim.control.expire(code), 'Device code expired'],
  ])('returns to the Login button with no message when %s', async (_name, end, logged) => {
    const page = await h.openApp();
    const code = await showCode(page);
    await end(code);
    await loginButton(page).waitFor({ timeout: 10_000 });
    await waitForConsole(h, logged);
    await expect(page.getByTestId('device-code-panel').count()).resolves.toBe(0);
    expect(await page.locator('body').innerText()).not.toMatch(/error|denied|expired/i);
    expect(h.host.tokens.size).toBe(0);
  });

  it('returns to the Login button at once on Cancel and stops polling', async () => {
    const page = await h.openApp();
    await showCode(page);
    await page.getByRole('button', { name: 'Cancel' }).click();
    await loginButton(page).waitFor({ timeout: 1000 });
    const polls = (await identityRequests('/oauth2/token')).length;
    await page.waitForTimeout(2500);
    expect((await identityRequests('/oauth2/token')).length).toBe(polls);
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
    await expect.poll(async () => (await h.sim.control.requests({ host: 'api', path: '/helix/users', method: 'GET' })).length).toBe(1);
    await page.waitForTimeout(500);
    await expect(loginButton(page).isVisible()).resolves.toBe(true);
    expect(h.host.tokens.get('twitch_access_token')).toBe(minted.access_token);
  });

  it('sends nothing without stored tokens', async () => {
    const page = await h.openApp();
    await expect.poll(() => h.host.calls.some((c) => c.name === 'read_tokens')).toBe(true);
    await page.waitForTimeout(1000);
    const sent = (await h.sim.control.requests()) as Array<{ host: string }>;
    expect(sent.filter((r) => r.host === 'api' || r.host === 'identity')).toEqual([]);
    await expect(loginButton(page).isVisible()).resolves.toBe(true);
  });
});

describe('logout', () => {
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
