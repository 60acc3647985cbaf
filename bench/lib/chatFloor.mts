// The floor of the chat benchmarks: what the engine itself needs to put the same chat lines on
// screen. Run in a signed-in page of the app (so the page has the app's style sheet and nothing
// else of it is drawn), it hides the app and builds nine plain lists where the app's chat lists
// were, then does by hand, with plain DOM calls, what the chat panels do:
// - its own EventSub socket with one `channel.chat.message` subscription per list;
// - every notification parsed, its sender colour checked, kept in a history per list as long as
//   the app's (handed in; a line already kept is ignored);
// - arriving lines applied by one timer for all lists, at the app's interval (handed in);
// - the same markup and classes as ChatLine and MessageFragments (keep them in step);
// - the same lines in the document while following: the newest 100, the oldest leaving in chunks
//   once 150 are drawn;
// - each list kept at its bottom, all of them after one layout.
// The difference between the app's cost per message and this page's is what the app adds.

/** Where and how the app drew its chat lists, read from the app's page. */
export interface FloorLists {
  /** Class of the app's message list (text size, overflow). */
  listClass: string;
  compact: boolean;
  rects: Array<{ left: number; top: number; width: number; height: number }>;
}

export interface FloorConfig extends FloorLists {
  /** The app's batching: how often arriving lines are applied, and how many a chat keeps. */
  flushMs: number;
  maxLines: number;
  eventSubUrl: string;
  apiBase: string;
  cdnBase: string;
  clientId: string;
  token: string;
  userId: string;
  channels: string[];
}

/** Reads the app's chat lists (run in the app's page, as an expression). */
export const MEASURE_LISTS_SCRIPT = `(() => {
  const lists = [...document.querySelectorAll('[data-testid="chat-messages"]')];
  return {
    listClass: lists[0].className,
    compact: lists[0].classList.contains('text-xs'),
    rects: lists.map((l) => { const r = l.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }; }),
  };
})()`;

/** The floor page as one expression to run in a signed-in page of the app. */
export function floorScript(config: FloorConfig): string {
  // The drive's TypeScript loader may name functions through a helper of its own: a no-op here.
  return `(() => { const __name = (f) => f; (${floorPage.toString()})(${JSON.stringify(config)}); })()`;
}

// Runs in the page: plain JavaScript only (no imports, nothing from outside this function).
function floorPage(config: FloorConfig): void {
  const MAX_LINES = config.maxLines;
  const WINDOW = 100;
  const SLACK = 50;
  const FLUSH_MS = config.flushMs;
  const HEX_COLOR = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;
  const lineClass = `break-words hover:bg-zinc-800/50 ${config.compact ? 'px-1.5 py-0.5' : 'px-3 py-1'}`;
  const emoteClass = `mx-0.5 inline-block w-auto align-middle ${config.compact ? 'h-4' : 'h-6'}`;
  const emoteUrl = (id: string, scale: string) =>
    `${config.cdnBase}/emoticons/v2/${encodeURIComponent(id)}/default/dark/${scale}`;

  interface Line {
    id: string;
    name: string;
    color: string;
    fragments: Array<{ text: string; emoteId: string }>;
  }
  interface List {
    element: HTMLElement;
    kept: Line[];
    ids: Set<string>;
    queue: Line[];
  }

  const root = document.getElementById('root');
  if (root) root.style.display = 'none';
  const stage = document.createElement('div');
  stage.style.cssText = 'position:fixed;inset:0';
  document.body.append(stage);
  const lists = new Map<string, List>();
  config.channels.forEach((channel, i) => {
    const r = config.rects[i];
    const element = document.createElement('div');
    element.className = config.listClass;
    element.style.cssText = `position:absolute;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px`;
    element.dataset.testid = 'floor-list';
    stage.append(element);
    lists.set(channel, { element, kept: [], ids: new Set(), queue: [] });
  });

  const lineElement = (line: Line): HTMLElement => {
    const row = document.createElement('div');
    row.setAttribute('data-message-id', line.id);
    row.className = lineClass;
    const name = document.createElement('span');
    name.className = 'font-semibold';
    name.style.color = line.color;
    name.textContent = line.name;
    const colon = document.createElement('span');
    colon.className = 'text-zinc-400';
    colon.textContent = ': ';
    const text = document.createElement('span');
    text.className = 'break-words text-zinc-100';
    for (const fragment of line.fragments) {
      if (fragment.emoteId) {
        // Loading and size first, then the sources: a lazy image is not fetched before it is near the view.
        const image = document.createElement('img');
        image.loading = 'lazy';
        image.alt = fragment.text;
        image.title = fragment.text;
        image.className = emoteClass;
        image.srcset = `${emoteUrl(fragment.emoteId, '1.0')} 1x, ${emoteUrl(fragment.emoteId, '2.0')} 2x`;
        image.src = emoteUrl(fragment.emoteId, '1.0');
        text.append(image);
      } else text.append(fragment.text);
    }
    row.append(name, colon, text);
    return row;
  };

  const dirty = new Set<List>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    timer = null;
    for (const list of dirty) {
      const added = document.createDocumentFragment();
      for (const line of list.queue) {
        if (list.ids.has(line.id)) continue;
        list.ids.add(line.id);
        list.kept.push(line);
        added.append(lineElement(line));
      }
      list.queue = [];
      while (list.kept.length > MAX_LINES) list.ids.delete(list.kept.shift()!.id);
      const element = list.element;
      element.append(added);
      const drawn = element.childElementCount;
      if (drawn > WINDOW + SLACK) for (let n = drawn - WINDOW; n > 0; n--) element.firstElementChild!.remove();
    }
    // Every list changed first, then every list to its bottom: one layout for all of them.
    for (const list of dirty) list.element.scrollTop = list.element.scrollHeight;
    dirty.clear();
  };

  const socket = new WebSocket(config.eventSubUrl);
  socket.addEventListener('message', (event) => {
    const frame = JSON.parse(String(event.data));
    const type = frame?.metadata?.message_type;
    if (type === 'session_welcome') {
      for (const channel of config.channels) {
        void fetch(`${config.apiBase}/eventsub/subscriptions`, {
          method: 'POST',
          headers: { Authorization: `Bearer ${config.token}`, 'Client-Id': config.clientId, 'Content-Type': 'application/json' },
          body: JSON.stringify({
            type: 'channel.chat.message',
            version: '1',
            condition: { broadcaster_user_id: channel, user_id: config.userId },
            transport: { method: 'websocket', session_id: frame.payload.session.id },
          }),
        });
      }
    } else if (type === 'notification') {
      const e = frame.payload?.event;
      const list = e && lists.get(String(e.broadcaster_user_id));
      if (!list || typeof e.message_id !== 'string' || !Array.isArray(e.message?.fragments)) return;
      list.queue.push({
        id: e.message_id,
        name: String(e.chatter_user_name ?? ''),
        color: typeof e.color === 'string' && HEX_COLOR.test(e.color) ? e.color : '#9146FF',
        fragments: e.message.fragments.map((f: { text?: string; emote?: { id?: string } | null }) => ({
          text: String(f?.text ?? ''),
          emoteId: f?.emote?.id ? String(f.emote.id) : '',
        })),
      });
      dirty.add(list);
      timer ??= setTimeout(flush, FLUSH_MS);
    }
  });
}
