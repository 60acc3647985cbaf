import { describe, expect, it } from 'vitest';
import { commandFor, neighbour, type Command } from './shortcuts';

type Press = Partial<Pick<KeyboardEvent, 'ctrlKey' | 'altKey' | 'metaKey' | 'shiftKey' | 'repeat'>> & { key: string; target?: EventTarget | null };
const press = (p: Press) =>
  commandFor({ ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, repeat: false, target: document.body, ...p });

function field(tag: 'input' | 'textarea' | 'select' | 'div', type?: string): HTMLElement {
  const element = document.createElement(tag);
  if (type) (element as HTMLInputElement).type = type;
  if (tag === 'div') element.contentEditable = 'true';
  document.body.append(element);
  return element;
}

describe('key presses', () => {
  it.each<[string, Press, Command | null]>([
    ['1 makes the first tile audible', { key: '1' }, { kind: 'activate', tile: 1 }],
    ['9 the ninth', { key: '9' }, { kind: 'activate', tile: 9 }],
    ['0 is nothing', { key: '0' }, null],
    ['M mutes', { key: 'm' }, { kind: 'mute' }],
    ['Shift+M too', { key: 'M', shiftKey: true }, { kind: 'mute' }],
    ['F focuses', { key: 'f' }, { kind: 'focus' }],
    ['Esc leaves focus', { key: 'Escape' }, { kind: 'leave-focus' }],
    ['/ searches', { key: '/' }, { kind: 'search' }],
    ['Ctrl+K searches', { key: 'k', ctrlKey: true }, { kind: 'search' }],
    ['K alone is nothing', { key: 'k' }, null],
    ['C folds all chats', { key: 'c' }, { kind: 'fold-all' }],
    ['Ctrl+C stays the copy of the engine', { key: 'c', ctrlKey: true }, null],
    ['Ctrl+Shift+C is the fold-all accelerator, handled apart', { key: 'C', ctrlKey: true, shiftKey: true }, null],
    ['? shows the sheet', { key: '?', shiftKey: true }, { kind: 'help' }],
    ['Ctrl+← moves the tile', { key: 'ArrowLeft', ctrlKey: true }, { kind: 'move', direction: 'left' }],
    ['Ctrl+↓ held down keeps moving', { key: 'ArrowDown', ctrlKey: true, repeat: true }, { kind: 'move', direction: 'down' }],
    ['a bare arrow scrolls as usual', { key: 'ArrowUp' }, null],
    ['Alt+← is the engine’s', { key: 'ArrowLeft', altKey: true }, null],
    ['Alt+1 is not a tile', { key: '1', altKey: true }, null],
    ['a held M does not toggle again', { key: 'm', repeat: true }, null],
  ])('%s', (_, event, command) => {
    expect(press(event)).toEqual(command);
  });

  it.each([
    ['a text field', () => field('input', 'text')],
    ['a search field', () => field('input', 'search')],
    ['a text area', () => field('textarea')],
    ['a list box', () => field('select')],
    ['an editable element', () => field('div')],
  ])('are all ignored while typing in %s', (_, make) => {
    const target = make();
    for (const key of ['1', 'm', 'f', 'Escape', '/', 'c', '?']) expect(press({ key, target })).toBeNull();
    expect(press({ key: 'k', ctrlKey: true, target })).toBeNull();
    expect(press({ key: 'ArrowLeft', ctrlKey: true, target })).toBeNull();
  });

  it('still work from a button or a checkbox', () => {
    expect(press({ key: 'm', target: field('input', 'checkbox') })).toEqual({ kind: 'mute' });
    expect(press({ key: 'm', target: document.createElement('button') })).toEqual({ kind: 'mute' });
  });
});

describe('the place a tile moves to', () => {
  // A 2 × 3 grid (two columns) holding five tiles:  0 1 / 2 3 / 4 _
  it.each<[number, 'left' | 'right' | 'up' | 'down', number | null]>([
    [0, 'right', 1],
    [1, 'right', null],
    [1, 'left', 0],
    [2, 'left', null],
    [0, 'up', null],
    [2, 'up', 0],
    [3, 'down', null],
    [2, 'down', 4],
  ])('from %i %s is %s', (from, direction, to) => {
    expect(neighbour(from, direction, 2, 5)).toBe(to);
  });

  it('in one column goes only up and down', () => {
    expect(neighbour(0, 'right', 1, 2)).toBeNull();
    expect(neighbour(0, 'down', 1, 2)).toBe(1);
  });
});
