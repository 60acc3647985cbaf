import { expect } from 'vitest';

/**
 * A JSON shape: a type name ('string', 'number', 'integer', 'boolean', 'null', 'any', or several
 * joined by '|'), an array holding the shape of every element, or an object of required keys.
 */
export type Shape = string | [Shape] | { [key: string]: Shape };

function check(value: unknown, shape: Shape, path: string, errors: string[]): void {
  if (typeof shape === 'string') {
    const ok = shape.split('|').some((t) => {
      if (t === 'any') return true;
      if (t === 'null') return value === null;
      if (t === 'integer') return Number.isInteger(value);
      if (t === 'array') return Array.isArray(value);
      if (t === 'object') return typeof value === 'object' && value !== null && !Array.isArray(value);
      return typeof value === t;
    });
    if (!ok) errors.push(`${path}: expected ${shape}, got ${JSON.stringify(value)}`);
    return;
  }
  if (Array.isArray(shape)) {
    if (!Array.isArray(value)) {
      errors.push(`${path}: expected an array`);
      return;
    }
    value.forEach((v, i) => check(v, shape[0], `${path}[${i}]`, errors));
    return;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    errors.push(`${path}: expected an object, got ${JSON.stringify(value)}`);
    return;
  }
  for (const [k, s] of Object.entries(shape)) {
    if (!(k in value)) errors.push(`${path}.${k}: missing`);
    else check((value as Record<string, unknown>)[k], s, `${path}.${k}`, errors);
  }
}

export function expectShape(value: unknown, shape: Shape): void {
  const errors: string[] = [];
  check(value, shape, '$', errors);
  expect(errors).toEqual([]);
}

export const HELIX_ERROR: Shape = { error: 'string', status: 'integer', message: 'string' };
export const IDENTITY_ERROR: Shape = { status: 'integer', message: 'string' };

export const STREAM: Shape = {
  id: 'string',
  user_id: 'string',
  user_login: 'string',
  user_name: 'string',
  game_id: 'string',
  game_name: 'string',
  type: 'string',
  title: 'string',
  tags: ['string'],
  viewer_count: 'integer',
  started_at: 'string',
  language: 'string',
  thumbnail_url: 'string',
  tag_ids: 'array',
  is_mature: 'boolean',
};

export const USER: Shape = {
  id: 'string',
  login: 'string',
  display_name: 'string',
  type: 'string',
  broadcaster_type: 'string',
  description: 'string',
  profile_image_url: 'string',
  offline_image_url: 'string',
  view_count: 'integer',
  created_at: 'string',
};

export const SEARCH_CHANNEL: Shape = {
  broadcaster_language: 'string',
  broadcaster_login: 'string',
  display_name: 'string',
  game_id: 'string',
  game_name: 'string',
  id: 'string',
  is_live: 'boolean',
  tag_ids: 'array',
  tags: ['string'],
  thumbnail_url: 'string',
  title: 'string',
  started_at: 'string',
};

const IMAGES: Shape = { url_1x: 'string', url_2x: 'string', url_4x: 'string' };
export const GLOBAL_EMOTE: Shape = { id: 'string', name: 'string', images: IMAGES, format: ['string'], scale: ['string'], theme_mode: ['string'] };
export const CHANNEL_EMOTE: Shape = { ...GLOBAL_EMOTE, tier: 'string', emote_type: 'string', emote_set_id: 'string' };
export const USER_EMOTE: Shape = {
  id: 'string',
  name: 'string',
  emote_type: 'string',
  emote_set_id: 'string',
  owner_id: 'string',
  format: ['string'],
  scale: ['string'],
  theme_mode: ['string'],
};

export const SUBSCRIPTION: Shape = {
  id: 'string',
  status: 'string',
  type: 'string',
  version: 'string',
  condition: { broadcaster_user_id: 'string', user_id: 'string' },
  created_at: 'string',
  transport: { method: 'string', session_id: 'string', connected_at: 'string' },
  cost: 'integer',
};

const FRAGMENT: Shape = { type: 'string', text: 'string', cheermote: 'object|null', emote: 'object|null', mention: 'object|null' };
export const CHAT_EVENT: Shape = {
  broadcaster_user_id: 'string',
  broadcaster_user_login: 'string',
  broadcaster_user_name: 'string',
  chatter_user_id: 'string',
  chatter_user_login: 'string',
  chatter_user_name: 'string',
  message_id: 'string',
  message: { text: 'string', fragments: [FRAGMENT] },
  color: 'string',
  badges: [{ set_id: 'string', id: 'string', info: 'string' }],
  message_type: 'string',
  cheer: 'object|null',
  reply: 'object|null',
  channel_points_custom_reward_id: 'string|null',
};
