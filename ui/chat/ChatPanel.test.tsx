import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Profiler, type ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppServices } from '../lib/appServices';
import { SignedInStub, testUser, withServices } from '../lib/testing/services';
import { FLUSH_INTERVAL_MS } from './messageBuffer';
import { chatFrame, chatServices, refusal, settle, setupConnection } from './testing/fakes';
import { ChatPanel, insertEmoteName } from './ChatPanel';

/** What the emote and badge catalogues ask the service. */
const apiRequest = vi.fn();
let signedIn: SignedInStub;
let setup: ReturnType<typeof setupConnection>;
let services: AppServices;

/** Renders `ui` with the chat's services on the current connection (a fresh one unless `renderPanels` made it). */
function renderWithChat(ui: ReactElement) {
  if (!setup) setup = setupConnection();
  // As the page's services do: the connection reads as whoever is signed in.
  const user = signedIn.signedInUser();
  if (user) setup.connection.setUser(user.id);
  services = chatServices(setup.connection, apiRequest, signedIn);
  return render(ui, { wrapper: withServices(services) });
}

/** Renders panels on a fresh connection; `welcome` makes the session live. */
function renderPanels(...channels: string[]) {
  setup = setupConnection();
  setup.api.auto = (path, options) =>
    path === '/eventsub/subscriptions' && options.method === 'POST' ? { data: [{ id: `sub-${Math.random()}` }] } : undefined;
  return renderWithChat(
    <>
      {channels.map((id) => (
        <div key={id} data-testid={`tile-${id}`}>
          <ChatPanel broadcasterId={id} compact={id.startsWith('c')} />
        </div>
      ))}
    </>,
  );
}

const panel = (id: string) => within(screen.getByTestId(`tile-${id}`));

async function welcome() {
  await act(async () => {
    setup.last().welcome('s1');
    await settle();
  });
}

async function deliver(frame: unknown) {
  await act(async () => {
    setup.last().send(frame);
    await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
  });
}

describe('ChatPanel', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    signedIn = new SignedInStub(testUser('me', 'Me'));
    apiRequest.mockReset();
    setup = undefined!;
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('stays empty and disabled until connected, then waits for messages', async () => {
    renderPanels('1');
    expect(panel('1').queryByText('Waiting for messages...')).toBeNull();
    expect(panel('1').getByPlaceholderText('Message')).toHaveProperty('disabled', true);
    expect(panel('1').getByTitle('Emotes')).toHaveProperty('disabled', true);
    await welcome();
    expect(panel('1').getByText('Waiting for messages...')).toBeTruthy();
    expect(panel('1').getByPlaceholderText('Message')).toHaveProperty('disabled', false);
  });

  it('draws each line in its own tile, in order, with emotes as images and a safe colour', async () => {
    renderPanels('1', '2');
    await welcome();
    await deliver(
      chatFrame('1', {
        messageId: 'a',
        color: '',
        fragments: [
          { type: 'text', text: 'hi ', emote: null },
          {
            type: 'emote',
            text: 'twitchRaid',
            cheermote: null,
            emote: { id: '62836', emote_set_id: '0', owner_id: '0', format: ['static'] },
            mention: null,
          },
          { type: 'emote', text: ' NoId', emote: null },
        ],
      }),
    );
    await deliver(chatFrame('2', { messageId: 'b', text: 'other channel' }));
    await deliver(chatFrame('1', { messageId: 'c', text: 'second' }));
    await deliver(chatFrame('1', { messageId: 'a', text: 'resent' }));

    const lines = [...screen.getByTestId('tile-1').querySelectorAll('[data-message-id]')];
    expect(lines.map((l) => l.getAttribute('data-message-id'))).toEqual(['a', 'c']);
    expect(lines[0].textContent).toBe('viptwitch: hi  NoId');
    expect((lines[0].querySelector('span.font-semibold') as HTMLElement).style.color).toMatch(/#b5e35a|rgb\(181, 227, 90\)/i); // from the login: no colour of its own
    const image = panel('1').getByAltText('twitchRaid') as HTMLImageElement;
    expect(image.getAttribute('src')).toMatch(/\/emoticons\/v2\/62836\/default\/dark\/1\.0$/);
    expect(image.getAttribute('srcset')).toMatch(/\/62836\/default\/dark\/1\.0 1x, .*\/62836\/default\/dark\/2\.0 2x$/);
    expect(image.getAttribute('loading')).toBe('lazy');
    expect(image.title).toBe('twitchRaid');
    expect(panel('2').getByText('other channel')).toBeTruthy();
    expect(panel('2').queryByText('second')).toBeNull();
  });

  it('applies a burst of lines at once and leaves the other tiles alone; later bursts render nothing', async () => {
    setup = setupConnection();
    setup.api.auto = (_path, options) => (options.method === 'POST' ? { data: [{ id: 'sub' }] } : undefined);
    const commits: Record<string, number> = { one: 0, two: 0, sibling: 0 };
    const count = (id: string) => () => {
      commits[id]++;
    };
    renderWithChat(
      <>
        <Profiler id="one" onRender={count('one')}>
          <div data-testid="tile-1">
            <ChatPanel broadcasterId="1" />
          </div>
        </Profiler>
        <Profiler id="two" onRender={count('two')}>
          <ChatPanel broadcasterId="2" />
        </Profiler>
        <Profiler id="sibling" onRender={count('sibling')}>
          <div>player</div>
        </Profiler>
      </>,
    );
    await welcome();
    Object.keys(commits).forEach((k) => (commits[k] = 0));

    await act(async () => {
      for (let i = 0; i < 20; i++) setup.last().send(chatFrame('1', { messageId: `burst-${i}` }));
      await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
    });
    expect(screen.getByTestId('tile-1').querySelectorAll('[data-message-id]')).toHaveLength(20);
    // The first line takes "Waiting for messages..." away: the panel's one render.
    expect(commits).toEqual({ one: 1, two: 0, sibling: 0 });

    await act(async () => {
      for (let i = 20; i < 40; i++) setup.last().send(chatFrame('1', { messageId: `burst-${i}` }));
      await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
    });
    expect(screen.getByTestId('tile-1').querySelectorAll('[data-message-id]')).toHaveLength(40);
    expect(commits).toEqual({ one: 1, two: 0, sibling: 0 });
  });

  it.each([
    { channel: 'c1', list: 'text-xs', line: ['px-1.5', 'py-0.5'], emote: 'h-4' },
    { channel: '1', list: 'text-sm', line: ['px-3', 'py-1'], emote: 'h-6' },
  ])('sizes lines and emotes for compact=$channel', async ({ channel, list, line, emote }) => {
    renderPanels(channel);
    await welcome();
    await deliver(chatFrame(channel, { fragments: [{ type: 'emote', text: 'Kappa', emote: { id: '25' } }] }));
    expect(panel(channel).getByTestId('chat-messages').className).toContain(list);
    const row = panel(channel).getByAltText('Kappa').closest('[data-message-id]') as HTMLElement;
    expect(row.className.split(' ')).toEqual(expect.arrayContaining(line));
    expect(panel(channel).getByAltText('Kappa').className).toContain(emote);
  });

  it('says "chat unavailable" with the reason in a refused channel\'s panel only, until the service gives it again', async () => {
    renderPanels('100', '200');
    setup.api.auto = (_path, options) =>
      options.method !== 'POST'
        ? undefined
        : (options.body as { condition: { broadcaster_user_id: string } }).condition.broadcaster_user_id === '100'
          ? refusal(429, { status: 429, message: 'number of websocket transports limit exceeded' })
          : { data: [{ id: 'sub-200' }] };
    await welcome();
    expect(panel('100').getByTestId('chat-unavailable').textContent).toBe('chat unavailable: number of websocket transports limit exceeded');
    expect(panel('200').queryByTestId('chat-unavailable')).toBeNull();
    expect(screen.queryAllByRole('alert')).toEqual([]);

    setup.api.auto = (_path, options) => (options.method === 'POST' ? { data: [{ id: 'sub-100' }] } : undefined);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(panel('100').queryByTestId('chat-unavailable')).toBeNull();
  });

  it('draws every line anew when the panel turns compact, and clears them for another channel', async () => {
    const view = renderPanels('1');
    await welcome();
    await deliver(chatFrame('1', { messageId: 'a', fragments: [{ type: 'emote', text: 'Kappa', emote: { id: '25' } }] }));
    await deliver(chatFrame('1', { messageId: 'b' }));
    // The tree renderPanels drew, so the same panel takes the new inputs.
    const panelOf = (compact: boolean, id = '1') => (
      <>
        {[
          <div key="1" data-testid="tile-1">
            <ChatPanel broadcasterId={id} compact={compact} />
          </div>,
        ]}
      </>
    );
    const lines = () => [...screen.getByTestId('tile-1').querySelectorAll<HTMLElement>('[data-message-id]')];
    view.rerender(panelOf(true));
    expect(lines().map((l) => [l.dataset.messageId, l.classList.contains('px-1.5')])).toEqual([
      ['a', true],
      ['b', true],
    ]);
    expect(panel('1').getByAltText('Kappa').classList.contains('h-4')).toBe(true);

    await act(async () => {
      view.rerender(panelOf(true, '2'));
      await settle();
    });
    expect(lines()).toEqual([]);
  });

  it('sends the typed line on Enter, shows a refusal in the sending panel only until a line goes', async () => {
    renderPanels('1', '2');
    await welcome();
    const input = panel('1').getByPlaceholderText('Message') as HTMLInputElement;
    const send = panel('1').getByTitle('Send') as HTMLButtonElement;

    fireEvent.change(input, { target: { value: '   ' } });
    expect(send.disabled).toBe(true);
    await act(async () => {
      fireEvent.submit(input.form!);
      await settle();
    });
    expect(setup.api.posts('/chat/messages')).toHaveLength(0);

    setup.api.auto = () => refusal(403, { status: 403, message: 'You are banned from this channel' });
    fireEvent.change(input, { target: { value: ' hello there ' } });
    expect(send.disabled).toBe(false);
    await act(async () => {
      fireEvent.submit(input.form!);
      await settle();
    });
    expect(setup.api.posts('/chat/messages').map((c) => c.options.body)).toEqual([{ broadcaster_id: '1', sender_id: 'me', message: 'hello there' }]);
    expect(panel('1').getByRole('alert').textContent).toBe('You are banned from this channel');
    expect(panel('2').queryByRole('alert')).toBeNull();
    // The refused line is back in the input, to be changed or sent again.
    expect(input.value).toBe(' hello there ');

    // The next line that goes takes the refusal away.
    setup.api.auto = () => ({ data: [{ message_id: 'm2', is_sent: true }] });
    fireEvent.change(input, { target: { value: 'again' } });
    await act(async () => {
      fireEvent.submit(input.form!);
      await settle();
    });
    expect(panel('1').queryByRole('alert')).toBeNull();

    // An error of the connection is not the panel's to take away.
    await act(async () => {
      setup.last().fail();
      await settle();
    });
    fireEvent.change(input, { target: { value: 'third' } });
    await act(async () => {
      fireEvent.submit(input.form!);
      await settle();
    });
    expect(setup.api.posts('/chat/messages')).toHaveLength(3);
    expect(panel('1').getByRole('alert').textContent).toBe('Chat connection error');
  });

  it('sends a line once however often Enter is pressed, and keeps what is typed while it goes', async () => {
    renderPanels('1');
    await welcome();
    const input = panel('1').getByPlaceholderText('Message') as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'first' } });
    // Enter twice, as two key presses; the service has not answered yet.
    for (let i = 0; i < 2; i++) {
      await act(async () => {
        fireEvent.submit(input.form!);
        await settle();
      });
    }
    expect(setup.api.posts('/chat/messages').map((c) => c.options.body)).toEqual([{ broadcaster_id: '1', sender_id: 'me', message: 'first' }]);
    expect(input.value).toBe('');
    fireEvent.change(input, { target: { value: 'second' } });
    await act(async () => {
      setup.api.posts('/chat/messages')[0].resolve({ data: [{ message_id: 'm1', is_sent: true }] });
      await settle();
    });
    expect(input.value).toBe('second');
  });

  it.each([
    { text: '', name: 'Kappa', want: 'Kappa ' },
    { text: 'hello', name: 'Kappa', want: 'hello Kappa ' },
    { text: 'hello ', name: 'Kappa', want: 'hello Kappa ' },
    { text: 'Kappa ', name: 'PogChamp', want: 'Kappa PogChamp ' },
  ])('picking $name after "$text" gives "$want"', ({ text, name, want }) => {
    expect(insertEmoteName(text, name)).toBe(want);
  });

  it('loads the picker once per user and opens it from the cache afterwards', async () => {
    apiRequest.mockImplementation(async (path: string) =>
      path === '/chat/emotes/global' ? { data: [{ id: '25', name: 'Kappa', images: { url_1x: 'http://cdn/25' } }] } : { data: [] },
    );
    renderPanels('1', '2');
    await welcome();
    const toggle = (id: string) =>
      act(async () => {
        fireEvent.click(panel(id).getByTitle('Emotes'));
        await settle();
      });

    await toggle('1');
    expect(apiRequest.mock.calls.map((c) => c[0])).toEqual(['/chat/emotes/global', '/chat/emotes', '/chat/emotes/user']);
    const input = panel('1').getByPlaceholderText('Message') as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'hi' } });
    fireEvent.click(panel('1').getByTitle('Kappa'));
    expect(input.value).toBe('hi Kappa ');
    expect(panel('1').getByTestId('emote-picker')).toBeTruthy();
    fireEvent.click(panel('1').getByLabelText('Close'));
    expect(panel('1').queryByTestId('emote-picker')).toBeNull();

    apiRequest.mockClear();
    await toggle('2');
    expect(panel('2').getByTitle('Kappa')).toBeTruthy();
    expect(panel('2').queryByRole('status')).toBeNull();
    expect(apiRequest).not.toHaveBeenCalled();

    // Another user after sign-out loads anew.
    services.emotes!.reset();
    await toggle('2');
    act(() => signedIn.set(testUser('other', 'Other')));
    await toggle('2');
    expect(apiRequest.mock.calls.map((c) => c[1].query)).toEqual([undefined, { broadcaster_id: 'other' }, { user_id: 'other' }]);
  });

  it('pickers opened while a load runs wait for it instead of asking again', async () => {
    apiRequest.mockImplementation(async () => ({ data: [{ id: '25', name: 'Kappa', images: { url_1x: 'http://cdn/25' } }] }));
    const { EmotePicker } = await import('./EmotePicker');
    renderWithChat(
      <>
        <EmotePicker onSelectEmote={() => {}} onClose={() => {}} />
        <EmotePicker onSelectEmote={() => {}} onClose={() => {}} />
      </>,
    );
    await act(() => settle());
    expect(apiRequest).toHaveBeenCalledTimes(3);
    expect(screen.getAllByTitle('Kappa').length).toBeGreaterThanOrEqual(2);
  });

  it('signed out, the picker asks nothing and shows that there are no emotes', async () => {
    signedIn.set(null);
    renderPanels('1');
    // Not connected either: the toggle is disabled, so open it through the picker itself.
    const { EmotePicker } = await import('./EmotePicker');
    renderWithChat(<EmotePicker onSelectEmote={() => {}} onClose={() => {}} />);
    await act(() => settle());
    expect(screen.getByText('No emotes available')).toBeTruthy();
    expect(apiRequest).not.toHaveBeenCalled();
  });

  it('stops following when scrolled up and offers "Scroll to bottom"', async () => {
    renderPanels('1');
    await welcome();
    await deliver(chatFrame('1'));
    const list = panel('1').getByTestId('chat-messages');
    Object.defineProperties(list, {
      scrollHeight: { configurable: true, value: 1000 },
      clientHeight: { configurable: true, value: 300 },
    });
    fireEvent.wheel(list);
    list.scrollTop = 650; // 50 px from the bottom
    fireEvent.scroll(list);
    expect(panel('1').getByText('Scroll to bottom')).toBeTruthy();

    await deliver(chatFrame('1'));
    expect(list.scrollTop).toBe(650);

    list.scrollTop = 651;
    fireEvent.scroll(list);
    expect(panel('1').queryByText('Scroll to bottom')).toBeNull();

    fireEvent.wheel(list);
    list.scrollTop = 0;
    fireEvent.scroll(list);
    await act(async () => {
      fireEvent.click(panel('1').getByText('Scroll to bottom'));
    });
    expect(panel('1').queryByText('Scroll to bottom')).toBeNull();
    // The view glides down to the end of the lines (the test page lays nothing out: 1000 - 300 px).
    expect(list.scrollTop).toBe(0);
    await vi.waitFor(() => expect(list.scrollTop).toBe(700));
  });
});
