// The floor of the chat benchmarks: what the engine itself needs to put the same chat lines on
// screen. Run in a signed-in page of the app (so the page has the app's style sheet and nothing
// else of it is drawn), it hides the app and builds nine plain lists where the app's chat lists
// were, then does by hand, with plain DOM calls, what the chat panels do:
// - its own EventSub socket with the chat's subscriptions per list (messages, notices, deletions,
//   user clears and chat clears);
// - every notification parsed, its sender colour checked, kept in a history per list as long as
//   the app's (handed in; a line already kept is ignored); a notice drawn with the service's words
//   first; a deleted line, or every line of a cleared user, found by id and by sender and drawn as
//   "message deleted";
// - arriving lines applied by one timer for all lists, at the app's interval (handed in);
// - the same markup and classes as ChatLine and MessageFragments (keep them in step), a reply with
//   the line it answers above it;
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
  const emoteUrl = (id: string, scale: string) => `${config.cdnBase}/emoticons/v2/${encodeURIComponent(id)}/default/dark/${scale}`;

  interface Line {
    id: string;
    userId: string;
    name: string;
    color: string;
    fragments: Array<{ text: string; emoteId: string }>;
    system: string | null;
    /** The "Replying to" line above a reply. */
    reply: string | null;
    deleted: boolean;
    row: HTMLElement | null;
  }
  interface List {
    element: HTMLElement;
    kept: Line[];
    ids: Set<string>;
    queue: Line[];
    byId: Map<string, Line>;
    byUser: Map<string, Set<Line>>;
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
    lists.set(channel, { element, kept: [], ids: new Set(), queue: [], byId: new Map(), byUser: new Map() });
  });

  const textOf = (line: Line): HTMLElement => {
    const text = document.createElement('span');
    if (line.deleted) {
      text.className = 'italic text-zinc-500';
      text.textContent = 'message deleted';
      return text;
    }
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
    return text;
  };

  const lineElement = (line: Line): HTMLElement => {
    const row = document.createElement('div');
    row.setAttribute('data-message-id', line.id);
    row.className = line.system === null ? lineClass : `${lineClass} border-l-4 bg-zinc-800/60`;
    line.row = row;
    if (line.system !== null) {
      const system = document.createElement('div');
      system.className = 'font-semibold text-zinc-200';
      system.textContent = line.system;
      row.append(system);
      if (line.fragments.length === 0) return row;
    }
    if (line.reply !== null) {
      const reply = document.createElement('div');
      reply.className = 'truncate text-xs text-zinc-500';
      reply.setAttribute('data-reply', '');
      reply.textContent = line.reply;
      reply.title = line.reply;
      row.append(reply);
    }
    const name = document.createElement('span');
    name.className = 'font-semibold';
    name.style.color = line.color;
    name.textContent = line.name;
    const colon = document.createElement('span');
    colon.className = 'text-zinc-400';
    colon.textContent = ': ';
    row.append(name, colon, textOf(line));
    return row;
  };

  /** A moderator removed the lines: drawn again where they are (a waiting line is drawn so when it comes). */
  const removeLines = (lines: Iterable<Line>) => {
    for (const line of lines) {
      line.deleted = true;
      if (line.row?.isConnected) line.row.lastElementChild?.replaceWith(textOf(line));
    }
  };
  const index = (list: List, line: Line) => {
    if (list.byId.has(line.id)) return;
    list.byId.set(line.id, line);
    let own = list.byUser.get(line.userId);
    if (!own) list.byUser.set(line.userId, (own = new Set()));
    own.add(line);
    // Lines that left the history stay until they outnumber it; then the maps are built again.
    if (list.byId.size > 2 * MAX_LINES + list.queue.length) {
      list.byId.clear();
      list.byUser.clear();
      for (const kept of [...list.kept, ...list.queue]) index(list, kept);
    }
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
        for (const subscription of [
          'channel.chat.message',
          'channel.chat.notification',
          'channel.chat.message_delete',
          'channel.chat.clear_user_messages',
          'channel.chat.clear',
        ]) {
          void fetch(`${config.apiBase}/eventsub/subscriptions`, {
            method: 'POST',
            headers: { Authorization: `Bearer ${config.token}`, 'Client-Id': config.clientId, 'Content-Type': 'application/json' },
            body: JSON.stringify({
              type: subscription,
              version: '1',
              condition: { broadcaster_user_id: channel, user_id: config.userId },
              transport: { method: 'websocket', session_id: frame.payload.session.id },
            }),
          });
        }
      }
    } else if (type === 'notification') {
      const e = frame.payload?.event;
      const list = e && lists.get(String(e.broadcaster_user_id));
      if (!list) return;
      const kind = frame.metadata.subscription_type;
      if (kind === 'channel.chat.message_delete') {
        const line = list.byId.get(String(e.message_id));
        if (line) removeLines([line]);
        return;
      }
      if (kind === 'channel.chat.clear_user_messages') {
        removeLines(list.byUser.get(String(e.target_user_id)) ?? []);
        return;
      }
      if (typeof e.message_id !== 'string' || !Array.isArray(e.message?.fragments)) return;
      const line: Line = {
        id: e.message_id,
        userId: String(e.chatter_user_id ?? ''),
        name: String(e.chatter_user_name ?? ''),
        color: typeof e.color === 'string' && HEX_COLOR.test(e.color) ? e.color : '#9146FF',
        fragments: e.message.fragments.map((f: { text?: string; emote?: { id?: string } | null }) => ({
          text: String(f?.text ?? ''),
          emoteId: f?.emote?.id ? String(f.emote.id) : '',
        })),
        system: kind === 'channel.chat.notification' ? String(e.system_message ?? '') : null,
        reply:
          kind === 'channel.chat.message' && e.reply?.parent_user_name
            ? `Replying to @${String(e.reply.parent_user_name)}: ${String(e.reply.parent_message_body ?? '')}`
            : null,
        deleted: false,
        row: null,
      };
      list.queue.push(line);
      index(list, line);
      dirty.add(list);
      timer ??= setTimeout(flush, FLUSH_MS);
    }
  });
}
