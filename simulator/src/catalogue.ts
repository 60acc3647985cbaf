import { Rng, hash32 } from './rng.js';

/** One user of the service; every user has a channel. */
export interface Channel {
  id: string;
  login: string;
  display_name: string;
  broadcaster_type: '' | 'affiliate' | 'partner';
  description: string;
  /** CDN path of the profile picture (300x300). */
  profile_image_path: string;
  /** CDN path of the offline image, or '' (the service sends "" then). */
  offline_image_path: string;
  view_count: number;
  created_at: string;
  broadcaster_language: string;
  game_id: string;
  game_name: string;
  title: string;
  tags: string[];
  is_live: boolean;
  viewer_count: number;
  started_at: string;
  stream_id: string;
  follower_total: number;
  /** Generated chat messages per second for this channel; null = the default rate. */
  chat_rate: number | null;
  /** Picture id (the uuid in the profile picture path). */
  picture_id: string;
  /** The stream as it was before it last went live or offline, and when that was (for a lagging lookup). */
  before_change?: { at: number; stream: LiveFields };
}

/** What the streams lookup tells of a channel's stream. */
type LiveFields = Pick<Channel, 'is_live' | 'started_at' | 'stream_id' | 'viewer_count'>;

/** Remembers the stream as it is, just before the channel goes live or offline. */
export function noteLiveChange(c: Channel, now = Date.now()): void {
  c.before_change = { at: now, stream: { is_live: c.is_live, started_at: c.started_at, stream_id: c.stream_id, viewer_count: c.viewer_count } };
}

/** The channel as a streams lookup that lags `lagSeconds` behind sees it. */
export function asLookupSees(c: Channel, lagSeconds: number, now = Date.now()): Channel {
  if (lagSeconds <= 0 || !c.before_change || now - c.before_change.at >= lagSeconds * 1000) return c;
  return { ...c, ...c.before_change.stream };
}

export interface Emote {
  id: string;
  name: string;
  format: string[];
  emote_type: string;
  emote_set_id: string;
  owner_id: string;
  tier: string;
}

export interface Catalogue {
  channels: Channel[];
  byId: Map<string, Channel>;
  byLogin: Map<string, Channel>;
  byPicture: Map<string, Channel>;
  defaultUser: Channel;
  /**
   * A user who owns more emotes than one page of the user emotes answer holds (the service's own
   * example answer carries a cursor). Not in `channels`: found by id or login only.
   */
  emoteCollector: Channel;
  /** Channel ids the default user follows, with the time of each follow. */
  follows: Map<string, { broadcaster_id: string; followed_at: string }[]>;
  globalEmotes: Emote[];
  channelEmotes: Map<string, Emote[]>;
  userEmotes: Map<string, Emote[]>;
  emotesById: Map<string, Emote>;
  /** Chatter names used by the chat generator. */
  chatters: Channel[];
}

export const DEFAULT_PICTURE_UUID = 'ebe4cd89-b4f4-4cd9-adac-2f30151b4209';
export const DEFAULT_PICTURE_PATH = `/user-default-pictures-uv/${DEFAULT_PICTURE_UUID}-profile_image-300x300.png`;

export const GAMES: [string, string][] = [
  ['509658', 'Just Chatting'],
  ['21779', 'League of Legends'],
  ['32982', 'Grand Theft Auto V'],
  ['516575', 'VALORANT'],
  ['27471', 'Minecraft'],
  ['33214', 'Fortnite'],
  ['491931', 'Escape from Tarkov'],
  ['1469308723', 'Software and Game Development'],
  ['26936', 'Music'],
  ['509660', 'Art'],
  ['743', 'Chess'],
  ['512710', 'Call of Duty: Warzone'],
  ['29595', 'Dota 2'],
  ['490100', 'Lost Ark'],
  ['518203', 'Sports'],
];

const WORDS_A = [
  'pixel',
  'nova',
  'lunar',
  'retro',
  'cosmic',
  'silent',
  'rapid',
  'mellow',
  'crimson',
  'frost',
  'golden',
  'neon',
  'shadow',
  'velvet',
  'wild',
  'tiny',
  'atomic',
  'misty',
  'solar',
  'iron',
  'lucky',
  'cozy',
];
const WORDS_B = [
  'fox',
  'otter',
  'wizard',
  'pilot',
  'panda',
  'knight',
  'raven',
  'gamer',
  'chef',
  'bard',
  'tiger',
  'owl',
  'golem',
  'ninja',
  'sloth',
  'comet',
  'dragon',
  'badger',
  'moth',
  'whale',
  'yeti',
  'lynx',
];
const CJK_NAMES = ['桜ちゃん', '하늘별', '小龙', 'ゆきだるま', '달빛고양이', '星空'];
const TITLES = [
  'chill stream, come hang out',
  'ranked grind until we win',
  'first playthrough!! no spoilers',
  'building a compiler from scratch',
  '24h charity stream',
  'late night vibes & music',
  'road to top 500',
  'speedrun practice — PB attempts',
  'painting commissions',
  'morning coffee stream ☕',
  '',
];
const TAGS = ['English', 'Chill', 'Competitive', 'Cozy', 'NoBackseating', 'Speedrun', 'Music', 'Deutsch', 'Español'];
const LANGS = ['en', 'en', 'en', 'de', 'es', 'fr', 'ja', 'ko'];

/** Ids of emotes minted from a seed: `emotesv2_` + 32 hex digits, as the service's newer emotes look. */
function emoteV2Id(rng: Rng): string {
  return `emotesv2_${rng.hex(32)}`;
}

function uuid(rng: Rng): string {
  const h = rng.hex(32);
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-4${h.slice(13, 16)}-a${h.slice(17, 20)}-${h.slice(20, 32)}`;
}

function rfc3339(ms: number): string {
  return new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

export const LIVE_CHANNELS = 300;
export const OFFLINE_CHANNELS = 60;
export const FOLLOWED_LIVE = 250;
export const FOLLOWED_OFFLINE = 30;
/** Emotes the emote collector owns: five pages of the user emotes answer (100 a page). */
export const COLLECTOR_EMOTES = 430;

export function buildCatalogue(seed: number, now = Date.now()): Catalogue {
  const rng = new Rng(seed);
  const channels: Channel[] = [];
  const usedLogins = new Set<string>();
  const usedIds = new Set<string>();
  const total = LIVE_CHANNELS + OFFLINE_CHANNELS;

  const makeChannel = (login: string, display: string, live: boolean): Channel => {
    let id: string;
    do id = String(rng.int(10_000_000, 999_999_999));
    while (usedIds.has(id));
    usedIds.add(id);
    const [game_id, game_name] = rng.chance(0.06) ? ['', ''] : rng.pick(GAMES);
    const picture_id = uuid(rng);
    const defaultPicture = rng.chance(0.05);
    // Viewers: a long tail, a few big channels.
    const viewers = Math.floor(3 + 120_000 * Math.pow(rng.next(), 7));
    const partner = viewers > 5000 || rng.chance(0.15);
    const c: Channel = {
      id,
      login,
      display_name: display,
      broadcaster_type: partner ? 'partner' : rng.chance(0.6) ? 'affiliate' : '',
      description: rng.chance(0.2) ? '' : `${display} streams ${game_name || 'whatever feels right'}.`,
      profile_image_path: defaultPicture ? DEFAULT_PICTURE_PATH : `/jtv_user_pictures/${picture_id}-profile_image-300x300.png`,
      offline_image_path: rng.chance(0.5) ? '' : `/jtv_user_pictures/${picture_id}-channel_offline_image-1920x1080.png`,
      view_count: 0,
      created_at: rfc3339(now - rng.int(30, 4000) * 86_400_000),
      broadcaster_language: rng.pick(LANGS),
      game_id,
      game_name,
      title: rng.pick(TITLES),
      tags: rng.chance(0.2) ? [] : [rng.pick(TAGS), rng.pick(TAGS)].filter((t, i, a) => a.indexOf(t) === i),
      is_live: live,
      viewer_count: live ? viewers : 0,
      started_at: live ? rfc3339(now - rng.int(5 * 60, 30 * 3600) * 1000) : '',
      stream_id: live ? String(rng.int(40_000_000_000, 49_999_999_999)) : '',
      follower_total: Math.floor(viewers * (5 + rng.next() * 60)) + rng.int(0, 500),
      chat_rate: null,
      picture_id,
    };
    return c;
  };

  const defaultUser = makeChannel('quorvista_demo', 'QuorVista_Demo', false);
  defaultUser.broadcaster_type = 'affiliate';
  defaultUser.profile_image_path = `/jtv_user_pictures/${defaultUser.picture_id}-profile_image-300x300.png`;
  defaultUser.follower_total = 42;
  usedLogins.add(defaultUser.login);

  for (let i = 0; i < total; i++) {
    let login: string;
    let display: string;
    if (i % 53 === 7) {
      // Users whose display name is not a spelling of the login.
      display = CJK_NAMES[i % CJK_NAMES.length];
      login = `user${rng.int(1000, 99999)}`;
    } else {
      const a = rng.pick(WORDS_A);
      const b = rng.pick(WORDS_B);
      const n = rng.chance(0.4) ? String(rng.int(1, 999)) : '';
      const sep = rng.chance(0.3) ? '_' : '';
      login = `${a}${sep}${b}${n}`;
      display = rng.chance(0.7) ? `${a[0].toUpperCase()}${a.slice(1)}${sep}${b[0].toUpperCase()}${b.slice(1)}${n}` : login;
    }
    if (usedLogins.has(login)) {
      i--;
      continue;
    }
    usedLogins.add(login);
    channels.push(makeChannel(login, display, i < LIVE_CHANNELS));
  }
  // Interleave live and offline so that lists and searches mix them.
  channels.sort((a, b) => hash32(a.id) - hash32(b.id));
  channels.unshift(defaultUser);

  const byId = new Map(channels.map((c) => [c.id, c]));
  const byLogin = new Map(channels.map((c) => [c.login, c]));
  const byPicture = new Map(channels.map((c) => [c.picture_id, c]));

  const live = channels.filter((c) => c.is_live);
  const offline = channels.filter((c) => !c.is_live && c !== defaultUser);
  const followed = [...live.slice(0, FOLLOWED_LIVE), ...offline.slice(0, FOLLOWED_OFFLINE)];
  const follows = new Map<string, { broadcaster_id: string; followed_at: string }[]>();
  follows.set(
    defaultUser.id,
    followed.map((c) => ({
      broadcaster_id: c.id,
      followed_at: rfc3339(now - rng.int(1, 1500) * 86_400_000),
    })),
  );

  // Emotes.
  const emotesById = new Map<string, Emote>();
  const add = (e: Emote) => {
    emotesById.set(e.id, e);
    return e;
  };
  const GLOBAL_NAMES = [
    'SimSmile',
    'SimWave',
    'SimLUL',
    'SimHype',
    'SimPog',
    'SimSad',
    'SimHeart',
    'SimGG',
    'SimClap',
    'SimThink',
    'SimCool',
    'SimRage',
    'SimWink',
    'SimSleep',
    'SimParty',
    'SimFire',
    'SimGhost',
    'SimRocket',
    'SimCat',
    'SimDog',
  ];
  const globalEmotes = GLOBAL_NAMES.map((name, i) =>
    add({
      id: String(300_000 + i * 17),
      name,
      format: i % 5 === 3 ? ['static', 'animated'] : ['static'],
      emote_type: 'globals',
      emote_set_id: '0',
      owner_id: '0',
      tier: '',
    }),
  );

  const channelEmotes = new Map<string, Emote[]>();
  const usedPrefixes = new Set<string>();
  for (const c of channels) {
    if (!c.broadcaster_type) {
      channelEmotes.set(c.id, []);
      continue;
    }
    // Emote prefixes are unique per channel, so emote names are unique service-wide.
    const base = c.login.replace(/[^a-z]/g, '').slice(0, 5) || 'sim';
    let prefix = base;
    for (let k = 1; usedPrefixes.has(prefix); k++) prefix = `${base}${k.toString(36)}`;
    usedPrefixes.add(prefix);
    const setBase = rng.int(300_000_000, 399_999_999);
    const list: Emote[] = [];
    const kinds: [string, string][] =
      c.broadcaster_type === 'partner'
        ? [
            ['subscriptions', '1000'],
            ['subscriptions', '1000'],
            ['subscriptions', '2000'],
            ['subscriptions', '3000'],
            ['follower', ''],
            ['bitstier', ''],
          ]
        : [
            ['subscriptions', '1000'],
            ['subscriptions', '1000'],
            ['follower', ''],
          ];
    kinds.forEach(([emote_type, tier], i) => {
      const suffix = ['Hype', 'Love', 'Wave', 'Laugh', 'Hi', 'Bits'][i];
      list.push(
        add({
          id: emoteV2Id(rng),
          name: `${prefix}${suffix}`,
          format: i === 0 ? ['static', 'animated'] : ['static'],
          emote_type,
          emote_set_id: String(setBase + (emote_type === 'subscriptions' ? Number(tier) : emote_type === 'follower' ? 1 : 2)),
          owner_id: c.id,
          tier,
        }),
      );
    });
    channelEmotes.set(c.id, list);
  }

  // The default user owns emotes of every type the service knows.
  const own: Emote[] = [];
  own.push(...globalEmotes.map((e) => e));
  // Subscribed to a few partners: subscription, follower and bits-tier emotes of other channels.
  for (const c of followed.filter((f) => f.broadcaster_type === 'partner').slice(0, 6)) {
    for (const e of channelEmotes.get(c.id) ?? []) own.push(e);
  }
  const extraTypes = ['none', 'channelpoints', 'rewards', 'hypetrain', 'prime', 'turbo', 'smilies', 'owl2019', 'twofactor', 'limitedtime'];
  for (const t of extraTypes) {
    for (let k = 0; k < 2; k++) {
      own.push(
        add({
          id: t === 'smilies' || t === 'prime' ? String(400 + own.length) : emoteV2Id(rng),
          name: `${t.slice(0, 1).toUpperCase()}${t.slice(1)}Emote${k + 1}`,
          format: ['static'],
          emote_type: t,
          // Some sets have no id at all; the service sends "" then.
          emote_set_id: t === 'limitedtime' && k === 1 ? '' : String(rng.int(1_000, 999_999)),
          owner_id: t === 'hypetrain' || t === 'channelpoints' ? followed[0].id : '0',
          tier: '',
        }),
      );
    }
  }
  own.push(...(channelEmotes.get(defaultUser.id) ?? []));
  const userEmotes = new Map<string, Emote[]>([[defaultUser.id, own]]);

  // Made last, from its own generator, so the rest of the catalogue is the same as without it.
  const collectorRng = new Rng(seed ^ 0xe307e5);
  let collectorId: string;
  do collectorId = String(collectorRng.int(10_000_000, 999_999_999));
  while (byId.has(collectorId));
  const collectorPicture = uuid(collectorRng);
  const emoteCollector: Channel = {
    ...defaultUser,
    id: collectorId,
    login: 'quorvista_collector',
    display_name: 'QuorVista_Collector',
    broadcaster_type: '',
    description: 'Subscribed to half the service.',
    profile_image_path: `/jtv_user_pictures/${collectorPicture}-profile_image-300x300.png`,
    offline_image_path: '',
    follower_total: 3,
    picture_id: collectorPicture,
  };
  byId.set(emoteCollector.id, emoteCollector);
  byLogin.set(emoteCollector.login, emoteCollector);
  byPicture.set(emoteCollector.picture_id, emoteCollector);
  channelEmotes.set(emoteCollector.id, []);
  const collected: Emote[] = [];
  for (const c of channels) {
    for (const e of channelEmotes.get(c.id) ?? []) if (collected.length < COLLECTOR_EMOTES) collected.push(e);
  }
  userEmotes.set(emoteCollector.id, collected);
  follows.set(emoteCollector.id, []);

  const chatters = [...channels];
  return {
    channels,
    byId,
    byLogin,
    byPicture,
    defaultUser,
    emoteCollector,
    follows,
    globalEmotes,
    channelEmotes,
    userEmotes,
    emotesById,
    chatters,
  };
}

/** Emotes a user may use: everything they own, or (for users without a list) the global ones. */
export function emotesOf(cat: Pick<Catalogue, 'userEmotes' | 'globalEmotes'>, userId: string): Emote[] {
  return cat.userEmotes.get(userId) ?? cat.globalEmotes;
}
