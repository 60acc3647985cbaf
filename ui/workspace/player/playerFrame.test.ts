import { afterEach, describe, expect, it, vi } from 'vitest';
import { PLAYER_PAGE_ORIGIN, commandMessage, readCommand, readReport, reportMessage } from '../../lib/playerRelay';
import { createPlayerFrame } from './playerFrame';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('relay messages', () => {
  it.each([
    ['a mute', commandMessage({ cmd: 'setMuted', value: true }), { cmd: 'setMuted', value: true }],
    ['play', commandMessage({ cmd: 'play' }), { cmd: 'play' }],
    ['no tag', { cmd: 'play' }, null],
    ['a mute without a boolean', { ...commandMessage({ cmd: 'play' }), cmd: 'setMuted', value: 'false' }, null],
    ['an unknown command', { ...commandMessage({ cmd: 'play' }), cmd: 'read_tokens' }, null],
    ['an array', [commandMessage({ cmd: 'play' })], null],
    ['a field of no relay message', { ...commandMessage({ cmd: 'play' }), pad: 'x'.repeat(1000) }, null],
    ['text', 'play', null],
  ])('the player page takes %s as %j', (_label, data, expected) => {
    expect(readCommand(data)).toEqual(expected);
  });

  it.each([
    ['an event', reportMessage({ kind: 'event', event: 'PLAYBACK_BLOCKED', muted: true, paused: true }), 'event'],
    ['a state', reportMessage({ kind: 'state', muted: false, paused: false }), 'state'],
    ['an event not relayed', { ...reportMessage({ kind: 'event', event: 'ENDED', muted: true, paused: true }), event: 'SEEK' }, null],
    ['a state without booleans', { ...reportMessage({ kind: 'state', muted: true, paused: true }), muted: 0 }, null],
    ['a command', commandMessage({ cmd: 'play' }), null],
  ])('the app page takes %s as %s', (_label, data, kind) => {
    expect(readReport(data)?.kind ?? null).toBe(kind);
  });
});

describe('createPlayerFrame', () => {
  // The frame's window as the page sees it; the page posts commands to it.
  function setUp() {
    const container = document.createElement('div');
    document.body.appendChild(container);
    const player = createPlayerFrame(container, 'alpha', 'Alpha — live stream');
    const sent: unknown[] = [];
    const frameWindow = { postMessage: (data: unknown, origin: string) => sent.push([data, origin]) };
    Object.defineProperty(player.frame, 'contentWindow', { value: frameWindow });
    const report = (data: unknown, { source = frameWindow as unknown, origin = PLAYER_PAGE_ORIGIN } = {}) =>
      window.dispatchEvent(new MessageEvent('message', { data, origin, source: source as MessageEventSource }));
    return { container, player, sent, report };
  }

  it('frames the player page in a sandbox, titled, with no way to the top', () => {
    const { container, player } = setUp();
    const frame = container.querySelector('iframe')!;
    expect(frame).toBe(player.frame);
    expect(new URL(frame.src).origin).toBe(PLAYER_PAGE_ORIGIN);
    expect(new URL(frame.src).searchParams.get('channel')).toBe('alpha');
    expect(frame.title).toBe('Alpha — live stream');
    expect(frame.getAttribute('sandbox')!.split(' ').sort()).toEqual(['allow-popups', 'allow-same-origin', 'allow-scripts']);
  });

  it("holds commands until the player exists, then sends them to the player page's origin only", async () => {
    const { player, sent, report } = setUp();
    player.setMuted(false);
    player.play();
    expect(sent).toEqual([]);
    report(reportMessage({ kind: 'created', muted: true, paused: true }));
    await player.created;
    expect(sent).toEqual([
      [commandMessage({ cmd: 'setMuted', value: false }), PLAYER_PAGE_ORIGIN],
      [commandMessage({ cmd: 'play' }), PLAYER_PAGE_ORIGIN],
    ]);
  });

  it('believes only its own frame from the player origin, and nothing after it is gone', () => {
    const { container, player, report } = setUp();
    const blocked = vi.fn();
    player.addEventListener('PLAYBACK_BLOCKED', blocked);
    const event = reportMessage({ kind: 'event', event: 'PLAYBACK_BLOCKED', muted: false, paused: false });
    report(event, { source: window });
    report(event, { origin: 'http://localhost:1420' });
    report(event, { origin: 'http://127.0.0.1:17104' });
    expect([blocked.mock.calls.length, player.getMuted(), player.isPaused()]).toEqual([0, true, true]);
    report(event);
    expect([blocked.mock.calls.length, player.getMuted(), player.isPaused()]).toEqual([1, false, false]);
    player.destroy();
    report(event);
    expect(blocked).toHaveBeenCalledTimes(1);
    expect(container.querySelector('iframe')).toBeNull();
  });
});
