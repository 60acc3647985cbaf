// The baseline page of the benchmarks that compare the app's window with a bare one: the service
// player's frames of `logins` in a 3 x 3 grid filling the window, muted but for the second (the app's
// audible tile in these runs), and nothing else. Served on an ephemeral loopback port.
import http from 'node:http';
import type { AddressInfo } from 'node:net';

/**
 * How the app said it draws ("composited" or "non-composited", its debug line with
 * G_MESSAGES_DEBUG=QuorVista), so that the bare window can draw alike; undefined if it did not say.
 */
export const appDrawingMode = (output: string): string | undefined => /drawing (non-composited|composited)/.exec(output)?.[1];

export interface PlainPlayersPage {
  url: string;
  close(): void;
}

export async function servePlainPlayersPage(playerScript: string, logins: string[]): Promise<PlainPlayersPage> {
  const server = http.createServer((_req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!doctype html><html><body style="margin:0;background:#000;display:grid;grid-template-columns:repeat(3,1fr);grid-auto-rows:33.3vh;width:100vw;height:100vh">
${logins.map((_, i) => `<div id="p${i}"></div>`).join('')}
<script src="${playerScript}"></script>
<script>const players = ${JSON.stringify(logins)}.map((channel, i) =>
  new Twitch.Player('p' + i, { channel, parent: ['localhost'], muted: true, autoplay: true, width: '100%', height: '100%' }));
players[1].addEventListener(Twitch.Player.READY, () => players[1].setMuted(false));</script></body></html>`);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://localhost:${(server.address() as AddressInfo).port}/`, close: () => server.close() };
}
