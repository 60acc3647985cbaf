import { afterEach, describe, expect, it, vi } from 'vitest';
import { hearChatList } from './unheardEvents';

afterEach(() => {
  document.body.replaceChildren();
});

describe('hearChatList', () => {
  it("hands the box's scroll to its view and keeps it and the lines' image loads from the page above; other events pass, and all pass once it stops", () => {
    document.body.innerHTML = `<div id="root"><div id="box"><div id="lines"><div><span><img id="emote"></span></div></div></div><img id="avatar"></div>`;
    const $ = (id: string) => document.getElementById(id)!;
    const heard: string[] = [];
    for (const type of ['load', 'scroll', 'scrollend'])
      $('root').addEventListener(type, (event) => heard.push(`${type} ${(event.target as Element).id}`), true);
    const scrolled = vi.fn();
    const stop = hearChatList($('box'), $('lines'), scrolled);
    const fire = () => {
      $('box').dispatchEvent(new Event('scroll'));
      $('box').dispatchEvent(new Event('scrollend'));
      $('emote').dispatchEvent(new Event('load'));
      $('avatar').dispatchEvent(new Event('load'));
      $('lines').dispatchEvent(new Event('scroll'));
    };

    fire();
    expect(scrolled).toHaveBeenCalledTimes(1);
    expect(heard).toEqual(['load avatar', 'scroll lines']);

    stop();
    heard.length = 0;
    fire();
    expect(scrolled).toHaveBeenCalledTimes(1);
    expect(heard).toEqual(['scroll box', 'scrollend box', 'load emote', 'load avatar', 'scroll lines']);
  });
});
