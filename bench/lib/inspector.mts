// A page in a WebKitGTK window reached through the engine's own remote inspector: a window started
// with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port> lists its pages on that address, each with a
// WebSocket that speaks the inspector protocol (messages to the page go through its target). The
// window benchmarks that start the executable themselves (no WebDriver, whose automation cannot
// share the engine's inspector with this server) run scripts in the page this way, and read the
// JavaScript heap: `Heap.gc` forces a full collection, `Heap.snapshot` answers every live cell with
// its size, the memory domain's tracking the engine's own count of the heap. Nothing else of the inspector is turned on (no network or timeline records), so what is
// measured is the page's own.
import WebSocket from 'ws';
import { waitFor } from '../../tests/desktop/harness.ts';

/** The inspector sockets of the pages the window lists, by address. */
async function inspectablePages(port: number): Promise<Map<string, string>> {
  const list = await (await fetch(`http://127.0.0.1:${port}/`, { signal: AbortSignal.timeout(10_000) })).text();
  const pages = new Map<string, string>();
  // One row per page: its address, then its Inspect button naming the socket.
  for (const m of list.matchAll(/<div class="targeturl">([^<]*)<\/div>.*?\/socket\/(\d+)\/(\d+)\/WebPage/g)) {
    pages.set(m[1], `ws://127.0.0.1:${port}/socket/${m[2]}/${m[3]}/WebPage`);
  }
  return pages;
}

export interface HeapReading {
  /** Bytes of every live cell after a full collection. */
  bytes: number;
  cells: number;
  /** Bytes by the cells' class name. */
  byClass: Map<string, number>;
}

export class InspectedPage {
  private next = 0;
  private pending = new Map<number, (answer: { result?: any; error?: { message: string } }) => void>();
  private target: string | undefined;
  private readonly listeners = new Set<(method: string, params: any) => void>();
  /** Why the socket is no longer usable, once it is not. */
  closed: string | null = null;

  private constructor(private readonly ws: WebSocket) {}

  /** The page at `pageUrl` of the window whose inspector serves `port`, once it is listed. */
  static async open(port: number, pageUrl: string, timeoutMs = 60_000): Promise<InspectedPage> {
    const socket = await waitFor(async () => (await inspectablePages(port)).get(pageUrl), `the inspector to list ${pageUrl}`, timeoutMs);
    const ws = new WebSocket(socket, { maxPayload: 1 << 30 });
    const page = new InspectedPage(ws);
    await new Promise<void>((known, fail) => {
      ws.on('error', fail);
      ws.on('close', (code) => {
        page.closed = `the inspector socket closed (${code})`;
        for (const settle of page.pending.values()) settle({ error: { message: page.closed } });
        page.pending.clear();
        fail(new Error(page.closed));
      });
      ws.on('message', (data) => {
        const outer = JSON.parse(String(data));
        if (process.env.QV_BENCH_INSPECTOR_LOG && outer.method && outer.method !== 'Target.dispatchMessageFromTarget')
          console.error('inspector:', JSON.stringify(outer).slice(0, 300));
        if (outer.method === 'Target.targetCreated' && outer.params.targetInfo.type === 'page') {
          // A page that moved to another web process is a new target: messages go to the newest.
          page.target = outer.params.targetInfo.targetId;
          known();
        } else if (outer.method === 'Target.dispatchMessageFromTarget') {
          const inner = JSON.parse(outer.params.message);
          if (inner.id !== undefined) (page.pending.get(inner.id)?.(inner), page.pending.delete(inner.id));
          else if (inner.method) for (const listener of page.listeners) listener(inner.method, inner.params);
        } else if (outer.method === 'Target.didCommitProvisionalTarget') {
          page.target = outer.params.newTargetId;
        }
      });
    });
    return page;
  }

  call<T = any>(method: string, params: Record<string, unknown> = {}, timeoutMs = 300_000): Promise<T> {
    return new Promise<T>((done, fail) => {
      if (this.closed) return fail(new Error(`${method}: ${this.closed}`));
      const id = ++this.next;
      const timer = setTimeout(() => {
        this.pending.delete(id);
        fail(new Error(`${method}: no answer within ${timeoutMs / 1000} s`));
      }, timeoutMs);
      this.pending.set(id, (answer) => {
        clearTimeout(timer);
        if (answer.error) fail(new Error(`${method}: ${answer.error.message}`));
        else done(answer.result);
      });
      this.ws.send(
        JSON.stringify({
          id,
          method: 'Target.sendMessageToTarget',
          params: { targetId: this.target, message: JSON.stringify({ id, method, params }) },
        }),
      );
    });
  }

  /** The value of `expression` in the page, as JSON. Nothing of it stays in the inspector. */
  async evaluate<T>(expression: string): Promise<T> {
    const answer = await this.call('Runtime.evaluate', { expression, returnByValue: true });
    if (answer.wasThrown) throw new Error(`${expression.slice(0, 80)}: ${answer.result.description ?? JSON.stringify(answer.result.value)}`);
    return answer.result.value as T;
  }

  /** The settled value of the promise `expression` makes, read back from a slot of the page. */
  async evaluateAsync<T>(expression: string, timeoutMs = 60_000): Promise<T> {
    const slot = `__qvInspected${++this.next}`;
    await this.evaluate(
      `(window.${slot} = null, Promise.resolve(${expression}).then((value) => { window.${slot} = { value: value ?? null }; }, (error) => { window.${slot} = { error: String(error && error.message || error) }; }), true)`,
    );
    const settled = await waitFor(
      () => this.evaluate<{ value?: T; error?: string } | null>(`window.${slot}`),
      `${expression.slice(0, 80)} to settle`,
      timeoutMs,
    );
    await this.evaluate(`delete window.${slot}`);
    if (settled.error !== undefined) throw new Error(`${expression.slice(0, 80)}: ${settled.error}`);
    return settled.value as T;
  }

  /** Forces a full collection in the page and sums the sizes of what it kept. */
  async heapAfterCollection(): Promise<HeapReading> {
    // The engine keeps every snapshot taken until its heap domain is turned off, and while it holds
    // one the page's memory grows by the minute (busy chats in the window: 140 MiB a minute against
    // none without, every full collection notwithstanding): the domain is on only for the reading.
    await this.call('Heap.enable');
    let snapshotData: string;
    try {
      await this.call('Heap.gc');
      ({ snapshotData } = await this.call('Heap.snapshot'));
    } finally {
      await this.call('Heap.disable');
    }
    const snapshot = JSON.parse(snapshotData) as { type?: string; nodes: number[]; nodeClassNames: string[] };
    // An inspector snapshot has four fields a cell: id, size, class name index, flags.
    if (snapshot.type !== 'Inspector') throw new Error(`a heap snapshot of type ${snapshot.type}`);
    let bytes = 0;
    const byClass = new Map<string, number>();
    for (let i = 0; i < snapshot.nodes.length; i += 4) {
      const size = snapshot.nodes[i + 1];
      bytes += size;
      const name = snapshot.nodeClassNames[snapshot.nodes[i + 2]] ?? '?';
      byClass.set(name, (byClass.get(name) ?? 0) + size);
    }
    return { bytes, cells: snapshot.nodes.length / 4, byClass };
  }

  /**
   * Forces a full collection in the page and answers the engine's own count of its JavaScript heap
   * right after (the inspector's memory tracking, one sample): no snapshot is made, so nothing of
   * the reading stays in the page. What a run that reads the heap again and again uses.
   */
  async jsHeapAfterCollection(): Promise<number> {
    await this.call('Heap.enable');
    try {
      await this.call('Heap.gc');
    } finally {
      await this.call('Heap.disable');
    }
    let stopListening = () => {};
    const sample = new Promise<number>((done) => {
      stopListening = this.listen((method, params) => {
        const js = method === 'Memory.trackingUpdate' && params.event.categories.find((c: { type: string }) => c.type === 'javascript');
        if (js) done(js.size);
      });
    });
    await this.call('Memory.startTracking');
    try {
      return await Promise.race([
        sample,
        new Promise<never>((_, fail) => setTimeout(() => fail(new Error('no memory sample within 30 s')), 30_000).unref()),
      ]);
    } finally {
      stopListening();
      await this.call('Memory.stopTracking');
    }
  }

  /** Calls `listener` with every event of the page's inspector domains turned on; answers its removal. */
  listen(listener: (method: string, params: any) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  close(): void {
    this.ws.terminate();
  }
}
