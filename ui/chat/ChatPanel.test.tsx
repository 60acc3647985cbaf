import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Profiler, type ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import type { AppServices } from '../lib/appServices';
import { SignedInStub, testUser, withServices } from '../lib/testing/services';
import { FLUSH_INTERVAL_MS } from './messageBuffer';
import { chatFrame, chatServices, refusal, settle, setupConnection } from './testing/fakes';
import { ChatPanel, FOLLOW_WINDOW_LINES, FOLLOW_WINDOW_SLACK, insertEmoteName } from './ChatPanel';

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

/** Records the panels' scrolls to their end marker (the test page lays nothing out). */
function stubScrollIntoView() {
  const scrollIntoView = vi.fn();
  const original = Element.prototype.scrollIntoView;
  Element.prototype.scrollIntoView = scrollIntoView;
  onTestFinished(() => {
    Element.prototype.scrollIntoView = original;
  });
  return scrollIntoView;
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

  it('applies a burst of lines in one render and leaves the other tiles alone', async () => {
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
    const scrollIntoView = stubScrollIntoView();
    Object.defineProperties(list, {
      scrollHeight: { configurable: true, value: 1000 },
      clientHeight: { configurable: true, value: 300 },
    });
    fireEvent.wheel(list);
    list.scrollTop = 650; // 50 px from the bottom
    fireEvent.scroll(list);
    expect(panel('1').getByText('Scroll to bottom')).toBeTruthy();

    await deliver(chatFrame('1'));
    expect(scrollIntoView).not.toHaveBeenCalled();

    list.scrollTop = 651;
    fireEvent.scroll(list);
    expect(panel('1').queryByText('Scroll to bottom')).toBeNull();

    fireEvent.wheel(list);
    list.scrollTop = 0;
    fireEvent.scroll(list);
    await act(async () => {
      fireEvent.click(panel('1').getByText('Scroll to bottom'));
    });
    expect(scrollIntoView).toHaveBeenCalledWith({ behavior: 'smooth', block: 'end' });
    expect(panel('1').queryByText('Scroll to bottom')).toBeNull();
  });

  it('while following keeps only the newest lines in the document, and every kept line once scrolled up', async () => {
    renderPanels('1');
    await welcome();
    let next = 0;
    const burst = async (n: number) => {
      await act(async () => {
        for (let i = 0; i < n; i++) setup.last().send(chatFrame('1', { messageId: `l${next++}` }));
        await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
      });
    };
    const drawn = () => [...screen.getByTestId('tile-1').querySelectorAll('[data-message-id]')].map((l) => l.getAttribute('data-message-id'));
    const newest = (n: number) => Array.from({ length: n }, (_, i) => `l${next - n + i}`);

    await burst(FOLLOW_WINDOW_LINES + 30);
    expect(drawn()).toEqual(newest(FOLLOW_WINDOW_LINES));
    // Lines leave the top in chunks, and the newest line is always drawn.
    for (let round = 0; round < 6; round++) {
      await burst(17);
      const lines = drawn();
      expect(lines.length).toBeGreaterThanOrEqual(FOLLOW_WINDOW_LINES);
      expect(lines.length).toBeLessThanOrEqual(FOLLOW_WINDOW_LINES + FOLLOW_WINDOW_SLACK);
      expect(lines).toEqual(newest(lines.length));
    }

    const list = panel('1').getByTestId('chat-messages');
    Object.defineProperties(list, {
      scrollHeight: { configurable: true, value: 3000 },
      clientHeight: { configurable: true, value: 300 },
    });
    fireEvent.wheel(list);
    list.scrollTop = 2000;
    fireEvent.scroll(list);
    const read = newest(FOLLOW_WINDOW_LINES + 30 + 6 * 17);
    expect(drawn()).toEqual(read);
    // Lines arriving meanwhile wait until the user is back at the end.
    await burst(5);
    expect(drawn()).toEqual(read);

    // Back at the very end, the list follows again with the short window.
    list.scrollTop = 2700;
    fireEvent.scroll(list);
    expect(drawn()).toEqual(newest(FOLLOW_WINDOW_LINES));
  });

  describe('holding the view of a user who reads above the newest lines', () => {
    const LINE = 20;
    const VIEW = 300;

    /**
     * Lays the list out as an engine would: every line 20 px high, a 300 px view, a scroll position
     * kept within the content (also when the content shrinks), and a scroll to the end marker that
     * reaches the bottom at once. Scroll events are left to the test, as the engine sends them late.
     */
    async function busyPanel() {
      renderPanels('1');
      await welcome();
      const list = panel('1').getByTestId('chat-messages');
      const lines = () => [...list.querySelectorAll<HTMLElement>('[data-message-id]')];
      const offsetTop = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetTop')!;
      const offsetHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight')!;
      Object.defineProperties(HTMLElement.prototype, {
        offsetTop: {
          configurable: true,
          get(this: HTMLElement) {
            return this.dataset.messageId ? lines().indexOf(this) * LINE : 0;
          },
        },
        offsetHeight: {
          configurable: true,
          get(this: HTMLElement) {
            return this.dataset.messageId ? LINE : 0;
          },
        },
      });
      onTestFinished(() => {
        Object.defineProperties(HTMLElement.prototype, { offsetTop, offsetHeight });
      });
      let top = 0;
      let view = VIEW;
      const max = () => Math.max(0, lines().length * LINE - view);
      Object.defineProperties(list, {
        scrollHeight: { configurable: true, get: () => Math.max(view, lines().length * LINE) },
        clientHeight: { configurable: true, get: () => view },
        scrollTop: { configurable: true, get: () => Math.min(top, max()), set: (v: number) => (top = Math.max(0, Math.min(v, max()))) },
      });
      const scrollIntoView = stubScrollIntoView();
      scrollIntoView.mockImplementation(() => (list.scrollTop = Number.POSITIVE_INFINITY));

      let next = 0;
      const lines_ = async (n: number) => {
        await act(async () => {
          for (let i = 0; i < n; i++) setup.last().send(chatFrame('1', { messageId: `l${next++}` }));
          await vi.advanceTimersByTimeAsync(FLUSH_INTERVAL_MS);
        });
      };
      /** The id of the line at the top of the view and how far its top is above the view's. */
      const lineAtTop = () => {
        const index = Math.floor(list.scrollTop / LINE);
        return `${lines()[index].dataset.messageId} ${list.scrollTop - index * LINE}`;
      };
      const scrolledTo = (position: number) => {
        list.scrollTop = position;
        fireEvent.scroll(list);
      };
      const fromBottom = () => list.scrollHeight - list.scrollTop - view;
      // A new size is laid out at once: a view past the new bottom is pulled up to it.
      const resize = (height: number) => {
        view = height;
        top = Math.min(top, max());
      };
      const holding = () => panel('1').queryByText('Scroll to bottom') !== null;
      await lines_(40);
      fireEvent.scroll(list); // the engine reports the follow
      expect(fromBottom()).toBe(0);
      return { list, lines: lines_, lineAtTop, scrolledTo, fromBottom, resize, holding, scrollIntoView };
    }

    it('a wheel turn up holds the view however late the next batch lands, until the user is back at the bottom', async () => {
      const chat = await busyPanel();
      const follows = chat.scrollIntoView.mock.calls.length;
      // The wheel has turned; the engine has not moved the view yet.
      fireEvent.wheel(chat.list, { deltaY: -100 });
      expect(chat.holding()).toBe(true);
      await act(() => vi.advanceTimersByTimeAsync(10_000));
      await chat.lines(5);
      expect(chat.scrollIntoView).toHaveBeenCalledTimes(follows);

      // The glide moves the view up a little at a time: less than 50 px away, still held.
      chat.scrolledTo(chat.list.scrollTop - 10);
      await chat.lines(5);
      expect(chat.holding()).toBe(true);
      expect(chat.scrollIntoView).toHaveBeenCalledTimes(follows);

      // Back at the bottom the list follows again.
      chat.scrolledTo(Number.POSITIVE_INFINITY);
      expect(chat.holding()).toBe(false);
      await chat.lines(5);
      expect(chat.fromBottom()).toBe(0);
      expect(chat.scrollIntoView.mock.calls.length).toBeGreaterThan(follows);
    });

    it('holds a view the user moved up before its scroll event came', async () => {
      const chat = await busyPanel();
      // A touch drag moved the view up; the batch runs before the scroll event.
      fireEvent.touchStart(chat.list);
      chat.list.scrollTop -= 30;
      await chat.lines(5);
      expect(chat.holding()).toBe(true);
      expect(chat.fromBottom()).toBe(30 + 5 * LINE);
    });

    it.each([
      { name: 'the user moves the view up a little', moves: [-10], holding: true },
      { name: 'the user moves the view up by 50 px or more', moves: [-60], holding: true },
      { name: 'the user comes back to within 50 px of the bottom', moves: [-200, 170], holding: false },
      { name: 'the user moves further up while within 50 px', moves: [-200, 170, -5], holding: true },
      { name: 'the user scrolls down while 50 px or more away', moves: [-200, 100], holding: true },
    ])('scroll events: $name (holding: $holding)', async ({ moves, holding }) => {
      const chat = await busyPanel();
      for (const move of moves) chat.scrolledTo(chat.list.scrollTop + move);
      expect(chat.holding()).toBe(holding);
      const before = chat.fromBottom();
      await chat.lines(3);
      expect(chat.fromBottom()).toBe(holding ? before : 0);
    });

    it('keeps following when the engine moves the view because the list got shorter', async () => {
      const chat = await busyPanel();
      // The view sits at the bottom; a taller box (or fewer lines) pulls its top up to the new bottom.
      const top = chat.list.scrollTop;
      chat.resize(VIEW + 100);
      expect(chat.list.scrollTop).toBe(top - 100);
      fireEvent.scroll(chat.list);
      expect(chat.holding()).toBe(false);
      await chat.lines(3);
      expect(chat.fromBottom()).toBe(0);
    });

    // The grid changing (tiles added or removed, a panel opening beside it) resizes every chat's box:
    // the engine moves a view that sits at the bottom, and its scroll event comes late, after the next
    // batch or after the next layout. None of that is the user scrolling.
    it.each([
      { name: 'a taller box pulls the view up, and lines arrive before its scroll event', height: VIEW + 100, scrollEventFirst: false },
      { name: 'a shorter box leaves the view 100 px above the bottom, and a late scroll event comes', height: VIEW - 100, scrollEventFirst: true },
      { name: 'a shorter box, and lines arrive first', height: VIEW - 100, scrollEventFirst: false },
    ])('keeps following when the list is resized: $name', async ({ height, scrollEventFirst }) => {
      const chat = await busyPanel();
      chat.resize(height);
      if (scrollEventFirst) fireEvent.scroll(chat.list);
      await chat.lines(3);
      fireEvent.scroll(chat.list);
      expect(chat.holding()).toBe(false);
      await chat.lines(3);
      expect(chat.fromBottom()).toBe(0);
    });

    it('keeps the line under the view in place while more lines are drawn above it, however many arrive meanwhile', async () => {
      const chat = await busyPanel();
      await chat.lines(600); // past the 500 kept lines; only the newest are drawn
      fireEvent.wheel(chat.list, { deltaY: -100 });
      chat.scrolledTo(chat.list.scrollTop - 75);
      const held = chat.lineAtTop();
      // Every kept line is drawn now, most of them above the view.
      expect(chat.list.querySelectorAll('[data-message-id]')).toHaveLength(500);
      expect(chat.lineAtTop()).toBe(held);
      // More than the 500 kept lines arrive: the line being read would have left the chat by now.
      for (let round = 0; round < 3; round++) {
        await chat.lines(200);
        expect(chat.list.querySelectorAll('[data-message-id]')).toHaveLength(500);
        expect(chat.lineAtTop()).toBe(held);
      }
      // Back at the bottom, the newest lines are there.
      chat.scrolledTo(Number.POSITIVE_INFINITY);
      await chat.lines(1);
      const drawn = [...chat.list.querySelectorAll<HTMLElement>('[data-message-id]')];
      expect(drawn.at(-1)?.dataset.messageId).toBe('l1240');
    });
  });
});
