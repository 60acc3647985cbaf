// A user's steps in the real window over WebDriver, shared by the files that drive the app's page.
import { elementId, type Session, waitFor } from './harness';

/** The element `css` (or an XPath with `using`) finds, waited for. */
export async function find(session: Session, css: string, using = 'css selector'): Promise<string> {
  return waitFor(async () => {
    const id = elementId(await session.command('POST', '/element', { using, value: css }));
    if (typeof id !== 'string') throw new Error(`no element ${css}`);
    return id;
  }, css);
}

export async function click(session: Session, css: string, using = 'css selector'): Promise<void> {
  await session.command('POST', `/element/${await find(session, css, using)}/click`, {});
}

export async function type(session: Session, css: string, text: string): Promise<void> {
  await session.command('POST', `/element/${await find(session, css)}/value`, { text });
}

/** Waits until a script run in the page returns something truthy, and returns it. */
export function until<T>(session: Session, script: string, what: string, timeoutMs = 15_000): Promise<T> {
  return waitFor(() => session.execute<T>(script), what, timeoutMs);
}

/** Presses Login, has `approve` approve the code the page shows, and waits for the main layout. */
export async function signIn(session: Session, approve: (code: string) => Promise<unknown>): Promise<void> {
  await click(session, `//button[contains(., "Login with Twitch")]`, 'xpath');
  const code = await until<string>(session, `return document.querySelector('[data-testid="user-code"]')?.textContent ?? ''`, 'the code');
  await approve(code.trim());
  await until(session, `return [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Logout'))`, 'the main layout', 20_000);
}

/** Opens `channel` from the header's search, as a user types its name and picks it. */
export async function openFromSearch(session: Session, channel: { login: string; display_name: string }): Promise<void> {
  await click(session, 'header input[type="text"]');
  await type(session, 'header input[type="text"]', channel.login);
  await click(session, `[data-testid="search-list"] img[alt="${channel.display_name}"]`);
}
