/**
 * The events of `channel.chat.notification` (subs, gifts, raids into the channel, announcements...)
 * and of the moderation types, in the service's shapes: every per-notice object is present and null
 * except the one the notice type names.
 */

export interface NoticeUser {
  id: string;
  login: string;
  name: string;
}

export interface NoticeChannel {
  id: string;
  login: string;
  display_name: string;
}

/** The notice types the service lists outside shared chat, each with its own object. */
export const NOTICE_TYPES = [
  'sub',
  'resub',
  'sub_gift',
  'community_sub_gift',
  'gift_paid_upgrade',
  'prime_paid_upgrade',
  'raid',
  'unraid',
  'pay_it_forward',
  'announcement',
  'bits_badge_tier',
  'charity_donation',
] as const;
export type NoticeType = (typeof NOTICE_TYPES)[number];

/** Shared-chat notice types: same objects under a `shared_chat_` name, null outside shared chat. */
const SHARED_TYPES = [
  'sub',
  'resub',
  'sub_gift',
  'community_sub_gift',
  'gift_paid_upgrade',
  'prime_paid_upgrade',
  'raid',
  'pay_it_forward',
  'announcement',
];

export const ANNOUNCEMENT_COLORS = ['BLUE', 'GREEN', 'ORANGE', 'PURPLE', 'PRIMARY'] as const;

export interface NoticeInput {
  type: NoticeType;
  channel: NoticeChannel;
  chatter: NoticeUser;
  /** Another user the notice names: a gift's recipient, the original gifter. */
  other: NoticeUser;
  /** The chatter's own message ("" when none). */
  text: string;
  color: string;
  messageId: string;
  /** Announcement colour, one of ANNOUNCEMENT_COLORS. */
  announcementColor?: string;
  /** Months, gift counts, raid viewers: a small number the notice shows. */
  amount: number;
}

const tierName = (tier: string) => `Tier ${tier[0]}`;

function detail(input: NoticeInput): { object: Record<string, unknown>; system: string } {
  const { chatter, other, amount, channel } = input;
  const tier = '1000';
  const gifter = { gifter_is_anonymous: false, gifter_user_id: other.id, gifter_user_name: other.name, gifter_user_login: other.login };
  switch (input.type) {
    case 'sub':
      return { object: { sub_tier: tier, is_prime: false, duration_months: 1 }, system: `${chatter.name} subscribed at ${tierName(tier)}.` };
    case 'resub':
      return {
        object: {
          cumulative_months: amount,
          duration_months: 1,
          streak_months: null,
          sub_tier: tier,
          is_prime: false,
          is_gift: false,
          gifter_is_anonymous: null,
          gifter_user_id: null,
          gifter_user_name: null,
          gifter_user_login: null,
        },
        system: `${chatter.name} subscribed at ${tierName(tier)}. They've subscribed for ${amount} months!`,
      };
    case 'sub_gift':
      return {
        object: {
          duration_months: 1,
          cumulative_total: amount,
          recipient_user_id: other.id,
          recipient_user_name: other.name,
          recipient_user_login: other.login,
          sub_tier: tier,
          community_gift_id: null,
        },
        system: `${chatter.name} gifted a ${tierName(tier)} sub to ${other.name}! They have given ${amount} Gift Subs in the channel!`,
      };
    case 'community_sub_gift':
      return {
        object: { id: String(1_000_000 + amount), total: amount, sub_tier: tier, cumulative_total: amount },
        system: `${chatter.name} is gifting ${amount} ${tierName(tier)} Subs to ${channel.display_name}'s community! They've gifted a total of ${amount} in the channel!`,
      };
    case 'gift_paid_upgrade':
      return { object: gifter, system: `${chatter.name} is continuing the Gift Sub they got from ${other.name}!` };
    case 'prime_paid_upgrade':
      return { object: { sub_tier: tier }, system: `${chatter.name} converted from a Prime sub to a ${tierName(tier)} sub!` };
    case 'raid':
      return {
        object: { user_id: chatter.id, user_name: chatter.name, user_login: chatter.login, viewer_count: amount, profile_image_url: '' },
        system: `${amount} raiders from ${chatter.name} have joined!`,
      };
    case 'unraid':
      return { object: {}, system: `${chatter.name} has cancelled their raid.` };
    case 'pay_it_forward':
      return { object: gifter, system: `${chatter.name} is paying forward the Gift they got from ${other.name} to the community!` };
    case 'announcement':
      // Announcements carry the chatter's message and no system message of their own.
      return { object: { color: input.announcementColor ?? 'PRIMARY' }, system: '' };
    case 'bits_badge_tier':
      return { object: { tier: amount * 1000 }, system: `${chatter.name} just earned a new ${amount}K Bits badge!` };
    case 'charity_donation':
      return {
        object: { charity_name: 'Example Relief', amount: { value: amount * 100, decimal_place: 2, currency: 'USD' } },
        system: `${chatter.name}: Donated USD ${amount}.00 to support Example Relief.`,
      };
  }
}

/** One `channel.chat.notification` event. */
export function noticeEvent(input: NoticeInput): Record<string, unknown> {
  const { channel, chatter } = input;
  const { object, system } = detail(input);
  const event: Record<string, unknown> = {
    broadcaster_user_id: channel.id,
    broadcaster_user_login: channel.login,
    broadcaster_user_name: channel.display_name,
    chatter_user_id: chatter.id,
    chatter_user_login: chatter.login,
    chatter_user_name: chatter.name,
    chatter_is_anonymous: false,
    color: input.color,
    badges: [],
    system_message: system,
    message_id: input.messageId,
    message: { text: input.text, fragments: input.text ? [{ type: 'text', text: input.text, cheermote: null, emote: null, mention: null }] : [] },
    notice_type: input.type,
  };
  for (const type of NOTICE_TYPES) event[type] = type === input.type ? object : null;
  for (const type of SHARED_TYPES) event[`shared_chat_${type}`] = null;
  event.source_broadcaster_user_id = null;
  event.source_broadcaster_user_login = null;
  event.source_broadcaster_user_name = null;
  event.source_message_id = null;
  event.source_badges = null;
  return event;
}

const head = (c: NoticeChannel) => ({ broadcaster_user_id: c.id, broadcaster_user_login: c.login, broadcaster_user_name: c.display_name });

/** `channel.chat.message_delete`: one message removed by a moderator. */
export function messageDeleteEvent(channel: NoticeChannel, target: NoticeUser, messageId: string): Record<string, unknown> {
  return { ...head(channel), target_user_id: target.id, target_user_name: target.name, target_user_login: target.login, message_id: messageId };
}

/** `channel.chat.clear_user_messages`: a user banned or timed out, all their messages removed. */
export function clearUserEvent(channel: NoticeChannel, target: NoticeUser): Record<string, unknown> {
  return { ...head(channel), target_user_id: target.id, target_user_name: target.name, target_user_login: target.login };
}

/** `channel.chat.clear`: the whole chat cleared. */
export function clearChatEvent(channel: NoticeChannel): Record<string, unknown> {
  return head(channel);
}
