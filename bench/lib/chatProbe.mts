// The in-page probe of the chat benchmarks: frame deltas from requestAnimationFrame, the arrival of
// every chat notification (by event message id, with the service's send time) and the frame at which
// each chat line first reached the document. Installed once per page, before any chat socket opens.
export const CHAT_PROBE_SCRIPT = `
if (!window.__qvProbe && window.top === window) {
  const probe = { sampling: false, frames: [], received: new Map(), shown: new Map(), pending: [] };
  let last = 0;
  // The JSON string value after \`key\`, searched from \`from\`; ids and timestamps hold no escapes.
  const field = (text, key, from) => {
    const start = from < 0 ? -1 : text.indexOf(key, from);
    if (start < 0) return '';
    const end = text.indexOf('"', start + key.length);
    return end < 0 ? '' : text.slice(start + key.length, end);
  };
  const tick = (t) => {
    if (probe.sampling && last) probe.frames.push(t - last);
    last = t;
    if (probe.pending.length) {
      const at = performance.timeOrigin + t;
      for (const id of probe.pending) if (!probe.shown.has(id)) probe.shown.set(id, at);
      probe.pending = [];
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);

  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url, protocols) {
      super(url, protocols);
      this.addEventListener('message', (e) => {
        if (!probe.sampling || typeof e.data !== 'string') return;
        // Read by position rather than parsed, so the probe adds little to the page it measures.
        const text = e.data;
        if (!text.includes('"message_type":"notification"')) return;
        const event = text.indexOf('"event":');
        const id = field(text, '"message_id":"', event);
        const channel = field(text, '"broadcaster_user_id":"', event);
        const stamp = field(text, '"message_timestamp":"', 0);
        if (event < 0 || !id || !channel || !stamp) return;
        const sent = Date.parse(stamp.replace(/(\\.\\d{3})\\d+/, '$1'));
        if (!probe.received.has(id)) probe.received.set(id, { channel, sent });
      });
    }
  };

  new MutationObserver((records) => {
    if (!probe.sampling) return;
    for (const r of records) for (const n of r.addedNodes) {
      if (n.nodeType === 1 && n.hasAttribute('data-message-id')) probe.pending.push(n.getAttribute('data-message-id'));
    }
  }).observe(document, { childList: true, subtree: true });

  window.__qvProbe = {
    start() { probe.sampling = true; probe.frames = []; probe.received.clear(); probe.shown.clear(); probe.pending = []; last = 0; },
    stopFrames() { const f = probe.frames; probe.frames = []; return f; },
    stop() { probe.sampling = false; },
    received() { return probe.received.size; },
    unshown() { let n = 0; for (const id of probe.received.keys()) if (!probe.shown.has(id)) n++; return n; },
    lines() {
      const out = [];
      for (const [id, r] of probe.received) out.push([id, r.channel, r.sent, probe.shown.get(id) ?? -1]);
      return out;
    },
  };
}
`;

/** `[message id, channel id, sent at, shown at (-1: not yet)]` for every notification received. */
export type ProbeLine = [string, string, number, number];

export const p95 = (values: number[]) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.95) - 1)];
};

export interface LineAccount {
  shown: number;
  pushedOut: number;
  lost: number;
  /** Message-to-screen times of the shown lines, ms. */
  latencies: number[];
}

/** A line never shown is accounted for only when `maxLines` newer lines of its channel pushed it out. */
export function accountLines(lines: readonly ProbeLine[], maxLines: number): LineAccount {
  const newerCount = new Map<string, number>();
  const account: LineAccount = { shown: 0, pushedOut: 0, lost: 0, latencies: [] };
  for (let i = lines.length - 1; i >= 0; i--) {
    const [, channel, sent, at] = lines[i];
    const newer = newerCount.get(channel) ?? 0;
    if (at >= 0) {
      account.shown++;
      account.latencies.push(at - sent);
    } else if (newer >= maxLines) account.pushedOut++;
    else account.lost++;
    newerCount.set(channel, newer + 1);
  }
  return account;
}
