import { describe, expect, it } from 'vitest';
import { buildCatalogue, FOLLOWED_LIVE } from '../src/catalogue.js';

const summary = (seed: number) => buildCatalogue(seed, 0).channels.map((c) => `${c.id}:${c.login}:${c.viewer_count}:${c.is_live}`);

describe('catalogue', () => {
  it('is the same for a seed and differs between seeds', () => {
    expect(summary(7)).toEqual(summary(7));
    expect(summary(7)).not.toEqual(summary(8));
  });

  it.each([1, 2, 99])('seed %i: unique ids and logins, a few hundred channels, the default user follows 250 live', (seed) => {
    const cat = buildCatalogue(seed);
    expect(new Set(cat.channels.map((c) => c.id)).size).toBe(cat.channels.length);
    expect(new Set(cat.channels.map((c) => c.login)).size).toBe(cat.channels.length);
    expect(cat.channels.length).toBeGreaterThan(300);
    expect(cat.channels.some((c) => !c.is_live && c !== cat.defaultUser)).toBe(true);
    const follows = cat.follows.get(cat.defaultUser.id)!;
    expect(follows.filter((f) => cat.byId.get(f.broadcaster_id)!.is_live)).toHaveLength(FOLLOWED_LIVE);
    expect(new Set([...cat.emotesById.values()].map((e) => e.name)).size).toBe(cat.emotesById.size);
  });
});
