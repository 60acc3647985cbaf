import type { AccessToken } from './auth.js';
import type { Catalogue, Channel, Emote } from './catalogue.js';
import { emotesOf } from './catalogue.js';
import { Rng, hash32 } from './rng.js';
import { clampRate } from './config.js';
import type { ResolvedOptions } from './config.js';
import type { EventSubSubscriptions } from './eventsubSubscriptions.js';
import { isObject, reasonPhrase } from './http.js';
import {
  ANNOUNCEMENT_COLORS,
  NOTICE_TYPES,
  clearChatEvent,
  clearUserEvent,
  messageDeleteEvent,
  noticeEvent,
  type NoticeType,
  type NoticeUser,
} from './chatNotices.js';

const TICK_MS = 50;
const MAX_MESSAGE_LENGTH = 500;
const RECENT_PER_CHANNEL = 32;
/** Senders of a channel's latest messages, so a deletion can name whose message it removes. */
const SENDERS_PER_CHANNEL = 1000;
/**
 * What a busy channel shows besides its messages, per generated message: a moderator deleting one
 * now and then, a timeout less often, a sub, gift or raid notice about one line in a hundred.
 */
export const GENERATED_MIX = { deletion: 0.004, timeout: 0.0015, notice: 0.01 } as const;
/** How often each notice type comes, by weight, when the generator makes one. */
const NOTICE_WEIGHTS: [NoticeType, number][] = [
  ['sub', 30],
  ['resub', 30],
  ['sub_gift', 15],
  ['community_sub_gift', 5],
  ['gift_paid_upgrade', 3],
  ['prime_paid_upgrade', 3],
  ['raid', 3],
  ['pay_it_forward', 2],
  ['announcement', 5],
  ['bits_badge_tier', 3],
  ['charity_donation', 1],
];
const NOTICE_WEIGHT_TOTAL = NOTICE_WEIGHTS.reduce((n, [, w]) => n + w, 0);

const WORDS = [
  'hello',
  'chat',
  'lets',
  'go',
  'that',
  'was',
  'insane',
  'gg',
  'wp',
  'no',
  'way',
  'clip',
  'it',
  'first',
  'time',
  'here',
  'love',
  'this',
  'stream',
  'what',
  'a',
  'play',
  'lol',
  'so',
  'good',
  'nice',
  'one',
  'true',
  'hype',
  'again',
  'the',
  'boss',
  'is',
  'coming',
  'run',
  'back',
  'music',
  'vibes',
  'ok',
  'wait',
  'for',
  'it',
  'pog',
  'easy',
  'really',
  'hard',
  'game',
  'today',
  'tomorrow',
  'maybe',
  'yes',
  'noo',
  'haha',
  'welcome',
  'everyone',
  'hi',
];
const COLORS = [
  '#FF0000',
  '#0000FF',
  '#008000',
  '#B22222',
  '#FF7F50',
  '#9ACD32',
  '#FF4500',
  '#2E8B57',
  '#DAA520',
  '#D2691E',
  '#5F9EA0',
  '#1E90FF',
  '#FF69B4',
  '#8A2BE2',
  '#00FF7F',
];

/** Pre-serialised pieces of one chatter, so a message costs a few string joins. */
interface Chatter {
  id: string;
  login: string;
  name: string;
  /** `"chatter_user_id":...,"chatter_user_login":...,"chatter_user_name":...` */
  idJson: string;
  colorJson: string;
  badgesJson: string;
}

interface Recent {
  id: string;
  text: string;
  chatter: Chatter;
}

interface ChannelGen {
  rng: Rng;
  acc: number;
  recent: Recent[];
  head: string;
  emotes: Emote[];
  /** Sender of each of the channel's latest messages, by message id (oldest first). */
  senders: Map<string, NoticeUser>;
}

function jsonStr(s: string): string {
  return JSON.stringify(s);
}

function emoteFragment(e: Emote): string {
  return `{"type":"emote","text":${jsonStr(e.name)},"cheermote":null,"emote":{"id":${jsonStr(e.id)},"emote_set_id":${jsonStr(e.emote_set_id)},"owner_id":${jsonStr(e.owner_id)},"format":${JSON.stringify(e.format)}},"mention":null}`;
}

function textFragment(text: string): string {
  return `{"type":"text","text":${jsonStr(text)},"cheermote":null,"emote":null,"mention":null}`;
}

function mentionFragment(c: { id: string; login: string; name: string }): string {
  return `{"type":"mention","text":${jsonStr(`@${c.name}`)},"cheermote":null,"emote":null,"mention":{"user_id":${jsonStr(c.id)},"user_name":${jsonStr(c.name)},"user_login":${jsonStr(c.login)}}}`;
}

export interface InjectInput {
  broadcaster_id: string;
  text: string;
  chatter_user_id?: string;
  color?: string;
  badges?: unknown;
  reply_parent_message_id?: string;
  event?: Record<string, unknown>;
}

/**
 * What the chat generator reads of the simulator: its seed and default rate, the catalogue (users,
 * emotes, which channels are live), and which channels have chat subscriptions; it delivers
 * messages through those subscriptions. It changes one thing: a channel's own chat rate.
 */
export interface ChatState {
  readonly opts: Readonly<Pick<ResolvedOptions, 'chatRate' | 'seed'>>;
  readonly cat: Pick<Catalogue, 'channels' | 'byId' | 'byLogin' | 'globalEmotes' | 'channelEmotes' | 'userEmotes'>;
  readonly eventsub: { readonly subscriptions: Pick<EventSubSubscriptions, 'subscribedChannels' | 'deliverChat' | 'deliverChatEvent'> };
}

export interface NoticeRequest {
  notice_type: string;
  chatter_user_id?: string;
  text?: string;
  color?: string;
  announcement_color?: string;
}

/**
 * The chat of every live channel somebody subscribed to: a seeded stream of varied messages at a
 * settable rate, plus the messages users send through Helix.
 */
export class ChatGenerator {
  private timer: NodeJS.Timeout | null = null;
  private chans = new Map<string, ChannelGen>();
  private chatters: Chatter[] = [];
  private lastTick = 0;
  private seq = 0;
  defaultRate: number;

  constructor(private sim: ChatState) {
    this.defaultRate = sim.opts.chatRate;
    this.buildChatters();
  }

  private buildChatters(): void {
    const rng = new Rng(this.sim.opts.seed ^ 0x5eed);
    const cat = this.sim.cat;
    const list: { id: string; login: string; name: string }[] = cat.channels.map((c) => ({ id: c.id, login: c.login, name: c.display_name }));
    for (let i = 0; i < 1500; i++) {
      const login = `${WORDS[rng.int(0, WORDS.length - 1)]}${WORDS[rng.int(0, WORDS.length - 1)]}${rng.int(1, 9999)}`;
      list.push({ id: String(800_000_000 + i), login, name: rng.chance(0.5) ? login : login.toUpperCase() });
    }
    this.chatters = list.map((c) => {
      // About one chatter in eight never picked a colour: the service sends "" then.
      const color = rng.chance(0.12) ? '' : rng.pick(COLORS);
      const badges: string[] = [];
      if (rng.chance(0.3)) {
        const months = rng.int(1, 48);
        badges.push(`{"set_id":"subscriber","id":"${months >= 12 ? 12 : months >= 6 ? 6 : months >= 3 ? 3 : 0}","info":"${months}"}`);
      }
      if (rng.chance(0.05)) badges.unshift('{"set_id":"moderator","id":"1","info":""}');
      if (rng.chance(0.05)) badges.push('{"set_id":"vip","id":"1","info":""}');
      if (rng.chance(0.1)) badges.push(`{"set_id":"bits","id":"${rng.pick(['1', '100', '1000', '5000'])}","info":""}`);
      if (rng.chance(0.05)) badges.push('{"set_id":"premium","id":"1","info":""}');
      return {
        ...c,
        idJson: `"chatter_user_id":${jsonStr(c.id)},"chatter_user_login":${jsonStr(c.login)},"chatter_user_name":${jsonStr(c.name)}`,
        colorJson: jsonStr(color),
        badgesJson: `[${badges.join(',')}]`,
      };
    });
  }

  start(): void {
    this.lastTick = Date.now();
    this.timer = setInterval(() => this.tick(), TICK_MS);
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  reset(): void {
    this.defaultRate = this.sim.opts.chatRate;
    this.chans.clear();
    this.buildChatters();
  }

  setRate(rate: number, broadcasterId?: string): boolean {
    const r = clampRate(rate);
    if (!broadcasterId) {
      this.defaultRate = r;
      return true;
    }
    const c = this.sim.cat.byId.get(broadcasterId) ?? this.sim.cat.byLogin.get(broadcasterId);
    if (!c) return false;
    c.chat_rate = r;
    return true;
  }

  rateOf(c: Channel): number {
    return c.chat_rate ?? this.defaultRate;
  }

  private gen(c: Channel): ChannelGen {
    let g = this.chans.get(c.id);
    if (!g) {
      g = {
        rng: new Rng(hash32(c.id) ^ this.sim.opts.seed),
        acc: 0,
        recent: [],
        head: `{"broadcaster_user_id":${jsonStr(c.id)},"broadcaster_user_login":${jsonStr(c.login)},"broadcaster_user_name":${jsonStr(c.display_name)},`,
        emotes: [...this.sim.cat.globalEmotes, ...(this.sim.cat.channelEmotes.get(c.id) ?? [])],
        senders: new Map(),
      };
      this.chans.set(c.id, g);
    }
    return g;
  }

  private tick(): void {
    const now = Date.now();
    const dt = Math.min(1000, now - this.lastTick);
    this.lastTick = now;
    for (const [broadcasterId, subs] of this.sim.eventsub.subscriptions.subscribedChannels()) {
      if (subs.size === 0) continue;
      const c = this.sim.cat.byId.get(broadcasterId);
      if (!c || !c.is_live) continue;
      const rate = this.rateOf(c);
      if (rate <= 0) continue;
      const g = this.gen(c);
      g.acc += (rate * dt) / 1000;
      let n = Math.floor(g.acc);
      g.acc -= n;
      while (n-- > 0) {
        this.sim.eventsub.subscriptions.deliverChat(broadcasterId, this.generate(g));
        this.generateExtra(c, g);
      }
    }
  }

  /** Now and then, after a message: a deletion, a timeout or a notice, each to its own subscribers. */
  private generateExtra(c: Channel, g: ChannelGen): void {
    const roll = g.rng.next();
    const subs = this.sim.eventsub.subscriptions;
    if (roll < GENERATED_MIX.deletion) {
      const r = g.recent[(g.rng.next() * g.recent.length) | 0];
      if (r) subs.deliverChatEvent('channel.chat.message_delete', c.id, JSON.stringify(messageDeleteEvent(c, r.chatter, r.id)));
    } else if (roll < GENERATED_MIX.deletion + GENERATED_MIX.timeout) {
      const r = g.recent[(g.rng.next() * g.recent.length) | 0];
      if (r) subs.deliverChatEvent('channel.chat.clear_user_messages', c.id, JSON.stringify(clearUserEvent(c, r.chatter)));
    } else if (roll < GENERATED_MIX.deletion + GENERATED_MIX.timeout + GENERATED_MIX.notice) {
      let pick = g.rng.next() * NOTICE_WEIGHT_TOTAL;
      const type = NOTICE_WEIGHTS.find(([, w]) => (pick -= w) < 0)?.[0] ?? 'sub';
      const chatter = this.chatters[(g.rng.next() * this.chatters.length) | 0];
      const other = this.chatters[(g.rng.next() * this.chatters.length) | 0];
      const said = type === 'announcement' || (type === 'resub' && g.rng.chance(0.5));
      this.deliverNotice(c, g, type, chatter, other, said ? 'hype hype thanks for the stream' : '', JSON.parse(chatter.colorJson) as string);
    }
  }

  private deliverNotice(c: Channel, g: ChannelGen, type: NoticeType, chatter: NoticeUser, other: NoticeUser, text: string, color: string): number {
    const event = noticeEvent({
      type,
      channel: c,
      chatter,
      other,
      text,
      color,
      messageId: this.messageId(),
      announcementColor: ANNOUNCEMENT_COLORS[(g.rng.next() * ANNOUNCEMENT_COLORS.length) | 0],
      amount: g.rng.int(2, 48),
    });
    return this.sim.eventsub.subscriptions.deliverChatEvent('channel.chat.notification', c.id, JSON.stringify(event));
  }

  private remember(g: ChannelGen, id: string, sender: NoticeUser): void {
    g.senders.set(id, sender);
    if (g.senders.size > SENDERS_PER_CHANNEL) g.senders.delete(g.senders.keys().next().value as string);
  }

  private channelOf(key: string): Channel | string {
    return this.sim.cat.byId.get(key) ?? this.sim.cat.byLogin.get(key.toLowerCase()) ?? 'unknown broadcaster_id';
  }

  /** Control: a moderator deletes one of the channel's latest messages. */
  deleteMessage(broadcasterId: string, messageId: string): { delivered: number } | string {
    const c = this.channelOf(broadcasterId);
    if (typeof c === 'string') return c;
    const sender = this.gen(c).senders.get(messageId);
    if (!sender) return "unknown message_id (not among the channel's latest messages)";
    return {
      delivered: this.sim.eventsub.subscriptions.deliverChatEvent(
        'channel.chat.message_delete',
        c.id,
        JSON.stringify(messageDeleteEvent(c, sender, messageId)),
      ),
    };
  }

  /** Control: a moderator bans or times out a user; all their messages go. */
  clearUser(broadcasterId: string, userId: string): { delivered: number } | string {
    const c = this.channelOf(broadcasterId);
    if (typeof c === 'string') return c;
    const u = this.sim.cat.byId.get(userId);
    const chatter = u ? { id: u.id, login: u.login, name: u.display_name } : this.chatters.find((x) => x.id === userId || x.login === userId);
    if (!chatter) return 'unknown user_id';
    return {
      delivered: this.sim.eventsub.subscriptions.deliverChatEvent(
        'channel.chat.clear_user_messages',
        c.id,
        JSON.stringify(clearUserEvent(c, chatter)),
      ),
    };
  }

  /** Control: a moderator clears the whole chat. */
  clearChat(broadcasterId: string): { delivered: number } | string {
    const c = this.channelOf(broadcasterId);
    if (typeof c === 'string') return c;
    return { delivered: this.sim.eventsub.subscriptions.deliverChatEvent('channel.chat.clear', c.id, JSON.stringify(clearChatEvent(c))) };
  }

  /** Control: one notice of the given type in the channel's chat. */
  notice(broadcasterId: string, input: NoticeRequest): { message_id: string; delivered: number } | string {
    const c = this.channelOf(broadcasterId);
    if (typeof c === 'string') return c;
    const type = input.notice_type as NoticeType;
    if (!NOTICE_TYPES.includes(type)) return `notice_type must be one of ${NOTICE_TYPES.join(', ')}`;
    const who = input.chatter_user_id
      ? (this.sim.cat.byId.get(input.chatter_user_id) ?? this.sim.cat.byLogin.get(input.chatter_user_id))
      : this.sim.cat.channels[1];
    if (!who) return 'unknown chatter_user_id';
    const chatter = { id: who.id, login: who.login, name: who.display_name };
    const o = this.sim.cat.channels[2];
    const g = this.gen(c);
    const messageId = this.messageId();
    const event = noticeEvent({
      type,
      channel: c,
      chatter,
      other: { id: o.id, login: o.login, name: o.display_name },
      text: input.text ?? '',
      color: input.color ?? COLORS[hash32(who.id) % COLORS.length],
      messageId,
      announcementColor: input.announcement_color ?? ANNOUNCEMENT_COLORS[(g.rng.next() * ANNOUNCEMENT_COLORS.length) | 0],
      amount: 12,
    });
    return {
      message_id: messageId,
      delivered: this.sim.eventsub.subscriptions.deliverChatEvent('channel.chat.notification', c.id, JSON.stringify(event)),
    };
  }

  private messageId(): string {
    const n = (++this.seq).toString(16).padStart(12, '0');
    return `c0ffee00-${n.slice(0, 4)}-4${n.slice(4, 7)}-9${n.slice(7, 10)}-0000000000${n.slice(10)}`;
  }

  /** One generated `channel.chat.message` event, serialised. */
  generate(g: ChannelGen): string {
    const rng = g.rng;
    const chatter = this.chatters[Math.floor(rng.next() * this.chatters.length)];
    const words = (k: number) => {
      let s = WORDS[(rng.next() * WORDS.length) | 0];
      for (let i = 1; i < k; i++) s += ` ${WORDS[(rng.next() * WORDS.length) | 0]}`;
      return s;
    };
    const roll = rng.next();
    let text: string;
    let fragments: string;
    let cheer = 'null';
    let reply = 'null';
    let messageType = 'text';
    let reward = 'null';
    if (roll < 0.55) {
      text = words(rng.int(1, 9));
      fragments = textFragment(text);
    } else if (roll < 0.75) {
      const e = g.emotes[(rng.next() * g.emotes.length) | 0];
      if (rng.chance(0.3)) {
        text = e.name;
        fragments = emoteFragment(e);
      } else {
        const before = `${words(rng.int(1, 4))} `;
        const e2 = g.emotes[(rng.next() * g.emotes.length) | 0];
        text = `${before}${e.name} ${e2.name}`;
        fragments = `${textFragment(before)},${emoteFragment(e)},${textFragment(' ')},${emoteFragment(e2)}`;
      }
    } else if (roll < 0.83) {
      const other = this.chatters[(rng.next() * this.chatters.length) | 0];
      const rest = ` ${words(rng.int(1, 6))}`;
      text = `@${other.name}${rest}`;
      fragments = `${mentionFragment(other)},${textFragment(rest)}`;
    } else if (roll < 0.88) {
      const bits = rng.pick([1, 100, 500, 1000, 5000]);
      const tier = bits >= 5000 ? 5000 : bits >= 1000 ? 1000 : bits >= 100 ? 100 : 1;
      const rest = ` ${words(rng.int(1, 5))}`;
      text = `Cheer${bits}${rest}`;
      fragments = `{"type":"cheermote","text":"Cheer${bits}","cheermote":{"prefix":"cheer","bits":${bits},"tier":${tier}},"emote":null,"mention":null},${textFragment(rest)}`;
      cheer = `{"bits":${bits}}`;
    } else if (roll < 0.96 && g.recent.length > 0) {
      const parent = g.recent[(rng.next() * g.recent.length) | 0];
      const rest = ` ${words(rng.int(1, 6))}`;
      text = `@${parent.chatter.name}${rest}`;
      fragments = `${mentionFragment(parent.chatter)},${textFragment(rest)}`;
      const p = parent.chatter;
      reply = `{"parent_message_id":${jsonStr(parent.id)},"parent_message_body":${jsonStr(parent.text)},"parent_user_id":${jsonStr(p.id)},"parent_user_name":${jsonStr(p.name)},"parent_user_login":${jsonStr(p.login)},"thread_message_id":${jsonStr(parent.id)},"thread_user_id":${jsonStr(p.id)},"thread_user_name":${jsonStr(p.name)},"thread_user_login":${jsonStr(p.login)}}`;
    } else {
      text = words(rng.int(2, 8));
      fragments = textFragment(text);
      if (rng.chance(0.5)) {
        messageType = 'channel_points_highlighted';
        reward = `"${g.rng.hex(8)}-0000-4000-8000-${g.rng.hex(12)}"`;
      } else messageType = 'user_intro';
    }
    const id = this.messageId();
    this.remember(g, id, chatter);
    if (g.recent.length >= RECENT_PER_CHANNEL) g.recent[(rng.next() * RECENT_PER_CHANNEL) | 0] = { id, text, chatter };
    else g.recent.push({ id, text, chatter });
    // Outside shared chat the source_* fields are null; some payloads leave them out entirely, as
    // the service's own examples do.
    const s = rng.next();
    let source = '';
    if (s < 0.87) {
      source =
        ',"source_broadcaster_user_id":null,"source_broadcaster_user_login":null,"source_broadcaster_user_name":null,"source_message_id":null,"source_badges":null';
    } else if (s < 0.9) {
      // A message from a shared chat session: it was sent in another channel.
      const other = this.chatters[(rng.next() * this.chatters.length) | 0];
      source = `,"source_broadcaster_user_id":${jsonStr(other.id)},"source_broadcaster_user_login":${jsonStr(other.login)},"source_broadcaster_user_name":${jsonStr(other.name)},"source_message_id":"${this.messageId()}","source_badges":[]`;
    }
    return `${g.head}${chatter.idJson},"message_id":"${id}","message":{"text":${jsonStr(text)},"fragments":[${fragments}]},"color":${chatter.colorJson},"badges":${chatter.badgesJson},"message_type":"${messageType}","cheer":${cheer},"reply":${reply},"channel_points_custom_reward_id":${reward}${source}}`;
  }

  /** Splits a typed line into fragments: emote names the user owns, @mentions, plain text. */
  private fragmentsOf(text: string, emotes: Map<string, Emote>): unknown[] {
    const out: { type: string; text: string; cheermote: null; emote: unknown; mention: unknown }[] = [];
    let pending = '';
    const flush = () => {
      if (pending) out.push({ type: 'text', text: pending, cheermote: null, emote: null, mention: null });
      pending = '';
    };
    const parts = text.split(/( )/);
    for (const part of parts) {
      const e = emotes.get(part);
      const m = /^@(\w+)$/.exec(part);
      const mentioned = m ? this.sim.cat.byLogin.get(m[1].toLowerCase()) : undefined;
      if (e) {
        flush();
        out.push({
          type: 'emote',
          text: part,
          cheermote: null,
          emote: { id: e.id, emote_set_id: e.emote_set_id, owner_id: e.owner_id, format: e.format },
          mention: null,
        });
      } else if (mentioned) {
        flush();
        out.push({
          type: 'mention',
          text: part,
          cheermote: null,
          emote: null,
          mention: { user_id: mentioned.id, user_name: mentioned.display_name, user_login: mentioned.login },
        });
      } else pending += part;
    }
    flush();
    return out;
  }

  private buildEvent(channel: Channel, chatter: Channel, text: string, opts: { color?: string; badges?: unknown; parentId?: string }) {
    const g = this.gen(channel);
    const usable = new Map<string, Emote>();
    for (const e of [...emotesOf(this.sim.cat, chatter.id), ...(this.sim.cat.channelEmotes.get(channel.id) ?? [])]) usable.set(e.name, e);
    const parent = opts.parentId ? g.recent.find((r) => r.id === opts.parentId) : undefined;
    const id = this.messageId();
    const badges = opts.badges ?? (chatter.id === channel.id ? [{ set_id: 'broadcaster', id: '1', info: '' }] : []);
    const event: Record<string, unknown> = {
      broadcaster_user_id: channel.id,
      broadcaster_user_login: channel.login,
      broadcaster_user_name: channel.display_name,
      chatter_user_id: chatter.id,
      chatter_user_login: chatter.login,
      chatter_user_name: chatter.display_name,
      message_id: id,
      message: { text, fragments: this.fragmentsOf(text, usable) },
      color: opts.color ?? COLORS[hash32(chatter.id) % COLORS.length],
      badges,
      message_type: 'text',
      cheer: null,
      reply: parent
        ? {
            parent_message_id: parent.id,
            parent_message_body: parent.text,
            parent_user_id: parent.chatter.id,
            parent_user_name: parent.chatter.name,
            parent_user_login: parent.chatter.login,
            thread_message_id: parent.id,
            thread_user_id: parent.chatter.id,
            thread_user_name: parent.chatter.name,
            thread_user_login: parent.chatter.login,
          }
        : null,
      channel_points_custom_reward_id: null,
      source_broadcaster_user_id: null,
      source_broadcaster_user_login: null,
      source_broadcaster_user_name: null,
      source_message_id: null,
      source_badges: null,
    };
    const me: Chatter = {
      id: chatter.id,
      login: chatter.login,
      name: chatter.display_name,
      idJson: '',
      colorJson: '',
      badgesJson: '',
    };
    g.recent.push({ id, text, chatter: me });
    this.remember(g, id, me);
    if (g.recent.length > RECENT_PER_CHANNEL) g.recent.shift();
    return event;
  }

  /** POST /helix/chat/messages. */
  sendFromUser(token: AccessToken, body: Record<string, unknown>): { status: number; body: unknown } {
    const err = (status: number, message: string) => ({ status, body: { error: reasonPhrase(status), status, message } });
    const { broadcaster_id, sender_id, message, reply_parent_message_id } = body;
    if (typeof broadcaster_id !== 'string' || !broadcaster_id) return err(400, 'Missing required parameter "broadcaster_id"');
    if (typeof sender_id !== 'string' || !sender_id) return err(400, 'Missing required parameter "sender_id"');
    if (typeof message !== 'string' || message === '') return err(400, 'Missing required parameter "message"');
    if ('for_source_only' in body) return err(400, 'The for_source_only parameter may only be used with an app access token');
    if (sender_id !== token.userId) return err(401, 'The ID in sender_id must match the user ID in the user access token');
    const channel = this.sim.cat.byId.get(broadcaster_id);
    const sender = this.sim.cat.byId.get(sender_id);
    if (!channel || !sender) return err(400, 'The ID in broadcaster_id is not valid');
    if ([...message].length > MAX_MESSAGE_LENGTH) return err(422, 'The message is too large');
    if (/\bsimbadword\b/i.test(message)) {
      // A rule the service enforces without an error status: the message is dropped.
      return {
        status: 200,
        body: {
          data: [
            { message_id: '', is_sent: false, drop_reason: { code: 'automod_held', message: 'Your message has been held for review by Automod.' } },
          ],
        },
      };
    }
    // An unknown reply parent is undocumented; we send the message as a plain one.
    const parentId = typeof reply_parent_message_id === 'string' ? reply_parent_message_id : undefined;
    const event = this.buildEvent(channel, sender, message, { parentId });
    this.sim.eventsub.subscriptions.deliverChat(channel.id, JSON.stringify(event));
    return { status: 200, body: { data: [{ message_id: event.message_id, is_sent: true, drop_reason: null }] } };
  }

  /** Control: deliver a message as if a chatter had sent it. */
  inject(input: InjectInput): { message_id: string; delivered: number } | string {
    const channel = this.sim.cat.byId.get(input.broadcaster_id) ?? this.sim.cat.byLogin.get(input.broadcaster_id);
    if (!channel) return 'unknown broadcaster_id';
    if (typeof input.text !== 'string') return 'text must be a string';
    const chatter = input.chatter_user_id
      ? (this.sim.cat.byId.get(input.chatter_user_id) ?? this.sim.cat.byLogin.get(input.chatter_user_id))
      : this.sim.cat.channels[1 + (hash32(input.text) % (this.sim.cat.channels.length - 1))];
    if (!chatter) return 'unknown chatter_user_id';
    const event = this.buildEvent(channel, chatter, input.text, {
      color: input.color,
      badges: input.badges,
      parentId: input.reply_parent_message_id,
    });
    if (isObject(input.event)) Object.assign(event, input.event);
    for (const [k, v] of Object.entries(event)) if (v === undefined) delete event[k];
    const delivered = this.sim.eventsub.subscriptions.deliverChat(channel.id, JSON.stringify(event));
    return { message_id: String(event.message_id), delivered };
  }
}
