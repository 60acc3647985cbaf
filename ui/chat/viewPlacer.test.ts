import { afterEach, describe, expect, it, vi } from 'vitest';
import { ViewPlacer } from './viewPlacer';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('ViewPlacer', () => {
  it("runs every panel's step of a round before any step of the next, and the other panels' steps when one fails", () => {
    const queued: Array<() => void> = [];
    vi.stubGlobal('queueMicrotask', (run: () => void) => queued.push(run));
    const placer = new ViewPlacer();
    const order: string[] = [];
    const panel = (name: string) => () => {
      order.push(`${name} reads`);
      return () => {
        order.push(`${name} takes lines out`);
        return () => {
          order.push(`${name} goes to the end`);
        };
      };
    };
    const failure = new Error('panel b');
    placer.afterEveryPanelDrew(panel('a'));
    placer.afterEveryPanelDrew(() => {
      throw failure;
    });
    placer.afterEveryPanelDrew(panel('c'));
    expect(order).toEqual([]);
    expect(queued).toHaveLength(1);
    expect(() => queued[0]()).toThrow(failure);
    expect(order).toEqual(['a reads', 'c reads', 'a takes lines out', 'c takes lines out', 'a goes to the end', 'c goes to the end']);
  });
});
