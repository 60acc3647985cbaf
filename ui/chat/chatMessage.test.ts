import { describe, expect, it } from 'vitest';
import { buildModeration, buildNoticeMessage, colorFromLogin, FALLBACK_USER_COLORS, safeUserColor } from './chatMessage';
import { chatLinkUrl } from './MessageFragments';

const head = { broadcaster_user_id: '1', broadcaster_user_login: 'one', broadcaster_user_name: 'One' };
const target = { target_user_id: '7', target_user_login: 'seven', target_user_name: 'Seven' };

describe('chat events', () => {
  it.each([
    ['channel.chat.message_delete', { ...head, ...target, message_id: 'm1' }, { kind: 'delete', messageId: 'm1' }],
    ['channel.chat.clear_user_messages', { ...head, ...target }, { kind: 'clearUser', userId: '7' }],
    ['channel.chat.clear', head, { kind: 'clear' }],
    ['channel.chat.message_delete', { ...head, ...target }, null],
    ['channel.chat.clear', { broadcaster_user_id: '' }, null],
    ['channel.chat.notification', head, null],
  ])('%s %j asks for %j', (type, event, want) => {
    expect(buildModeration(type, event)?.action ?? null).toEqual(want);
  });

  it("a notice keeps the service's words, the user's message and its announcement colour; an anonymous gifter is not named", () => {
    const notice = (extra: Record<string, unknown>) =>
      buildNoticeMessage(
        {
          ...head,
          chatter_user_id: '5',
          chatter_user_login: 'gifter',
          chatter_user_name: 'Gifter',
          chatter_is_anonymous: false,
          color: '',
          message_id: 'n1',
          system_message: 'Gifter subscribed at Tier 1.',
          message: { text: '', fragments: [] },
          notice_type: 'sub',
          ...extra,
        },
        '2024-01-01T00:00:00.123456789Z',
      );
    expect(notice({})).toMatchObject({ notice: { type: 'sub', systemMessage: 'Gifter subscribed at Tier 1.', accent: '#9146FF' }, fragments: [] });
    expect(
      notice({
        notice_type: 'announcement',
        system_message: '',
        announcement: { color: 'GREEN' },
        message: { text: 'hi', fragments: [{ type: 'text', text: 'hi' }] },
      }),
    ).toMatchObject({ notice: { type: 'announcement', accent: '#22C55E' }, fragments: [{ type: 'text', text: 'hi' }] });
    expect(notice({ announcement: { color: 'url(x)' } })?.notice?.accent).toBe('#9146FF');
    expect(notice({ chatter_is_anonymous: true })).toMatchObject({ userDisplayName: 'Anonymous', userId: '' });
    expect(notice({ message: null })?.fragments).toEqual([]);
  });

  it('a sender without a colour keeps one readable colour of their own', () => {
    expect(safeUserColor('', 'someone')).toBe(colorFromLogin('someone'));
    expect(safeUserColor('expression(alert(1))', 'someone')).toBe(colorFromLogin('someone'));
    expect(safeUserColor('#00FF7F', 'someone')).toBe('#00FF7F');
    const spread = new Set(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'].map((l) => colorFromLogin(`viewer_${l}`)));
    expect(spread.size).toBeGreaterThan(4);
    for (const colour of spread) expect(FALLBACK_USER_COLORS).toContain(colour);
  });
});

describe('chatLinkUrl', () => {
  it.each([
    ['https://example.com/a?b=1#c', 'https://example.com/a?b=1#c'],
    ['http://example.com', 'http://example.com/'],
    ['javascript:alert(1)', null],
    ['data:text/html,<script>', null],
    ['file:///etc/passwd', null],
    ['https://user:pw@example.com/', null],
    ['https://', null],
    ['not a url', null],
  ])('%s opens %s', (text, want) => {
    expect(chatLinkUrl(text)).toBe(want);
  });
});
