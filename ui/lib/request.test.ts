import { afterEach, describe, expect, it, vi } from 'vitest';
import { apiUrl, identityRequest, sendApiRequest, ServiceError } from './request';
import { SERVICE } from './serviceConfig';

function stubFetch(response: Response | Error) {
  const fetchMock = vi.fn(async (_url: string, _init?: RequestInit) => {
    if (response instanceof Error) throw response;
    return response;
  });
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

afterEach(() => vi.unstubAllGlobals());

describe('apiUrl', () => {
  it.each([
    ['no query', '/users', undefined, '/users'],
    ['repeated keys for arrays', '/users', { id: ['1', '2', '3'] }, '/users?id=1&id=2&id=3'],
    [
      'numbers, booleans, skipped undefined',
      '/search/channels',
      { query: 'a b&c', first: 10, live_only: true, after: undefined },
      '/search/channels?query=a+b%26c&first=10&live_only=true',
    ],
    ['an empty array', '/users', { id: [] }, '/users'],
  ])('builds %s', (_name, path, query, expected) => {
    expect(apiUrl(path, query)).toBe(`${SERVICE.apiBase}${expected}`);
  });
});

describe('sendApiRequest', () => {
  it('sends the bearer token and client id, and adds Content-Type only with a JSON body', async () => {
    const fetchMock = stubFetch(new Response('{"data":[]}'));
    await sendApiRequest('tok', '/users');
    expect(fetchMock.mock.calls[0][1]).toMatchObject({
      method: 'GET',
      headers: { Authorization: 'Bearer tok', 'Client-Id': SERVICE.clientId },
      body: undefined,
    });

    fetchMock.mockResolvedValueOnce(new Response(null, { status: 204 }));
    const answer = await sendApiRequest('tok', '/chat/messages', { method: 'POST', body: { message: 'hi' } });
    expect(answer).toBeUndefined();
    expect(fetchMock.mock.calls[1][1]).toMatchObject({
      method: 'POST',
      headers: { Authorization: 'Bearer tok', 'Client-Id': SERVICE.clientId, 'Content-Type': 'application/json' },
      body: '{"message":"hi"}',
    });
  });

  it.each([
    ['the body message', 403, '{"error":"Forbidden","status":403,"message":"Missing scope"}', 'Missing scope', 'Missing scope'],
    ['the status when the body is not JSON', 502, '<html>bad gateway</html>', 'HTTP 502', null],
    ['the status when there is no message', 500, '{}', 'HTTP 500', null],
    ['the status when the message is not text', 400, '{"message":{"code":1}}', 'HTTP 400', null],
    ['the status when the body is JSON null', 500, 'null', 'HTTP 500', null],
    ['the status when there is no body', 503, '', 'HTTP 503', null],
  ])('fails a non-2xx answer with %s', async (_name, status, body, message, reason) => {
    stubFetch(new Response(body, { status }));
    const error = await sendApiRequest('tok', '/users').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ServiceError);
    expect(error).toMatchObject({ status, message, reason });
  });

  it('lets a network failure through as it is', async () => {
    stubFetch(new TypeError('Failed to fetch'));
    await expect(sendApiRequest('tok', '/users')).rejects.toThrow(TypeError);
  });
});

describe('identityRequest', () => {
  it('posts a form with the client id and no Authorization', async () => {
    const fetchMock = stubFetch(new Response('{}', { status: 400 }));
    const response = await identityRequest('/oauth2/token', { grant_type: 'refresh_token', refresh_token: 'a/b%c=' });
    expect(response.status).toBe(400);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`${SERVICE.identityBase}/oauth2/token`);
    expect(init?.headers).toEqual({ 'Content-Type': 'application/x-www-form-urlencoded' });
    expect(Object.fromEntries(new URLSearchParams(String(init?.body)))).toEqual({
      client_id: SERVICE.clientId,
      grant_type: 'refresh_token',
      refresh_token: 'a/b%c=',
    });
  });
});
