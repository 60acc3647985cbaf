import { describe, expect, it } from 'vitest';
import { sendChatLine } from './sendChatLine';
import { FakeApi, refusal } from './testing/fakes';

describe('sendChatLine', () => {
  it.each([
    { name: 'is accepted', answer: { data: [{ message_id: 'x', is_sent: true, drop_reason: null }] }, error: null },
    {
      name: 'is refused with a reason',
      answer: refusal(422, { status: 422, message: 'message is too large' }),
      error: 'message is too large',
    },
    { name: 'is refused without a reason', answer: refusal(500, { status: 500 }), error: 'Failed to send message' },
    { name: 'is refused with an unreadable answer', answer: refusal(502, '<html>bad gateway</html>'), error: 'HTTP 502' },
    {
      name: 'is dropped by the service',
      answer: {
        data: [
          { message_id: '', is_sent: false, drop_reason: { code: 'automod_held', message: 'Your message has been held for review by Automod.' } },
        ],
      },
      error: 'Your message has been held for review by Automod.',
    },
    {
      name: 'is dropped without a reason',
      answer: { data: [{ message_id: '', is_sent: false, drop_reason: null }] },
      error: 'Failed to send message',
    },
    { name: 'cannot be sent', answer: new TypeError('Failed to fetch'), error: 'Failed to fetch' },
  ])('a line that $name', async ({ answer, error }) => {
    const api = new FakeApi();
    api.auto = () => answer;
    const result = sendChatLine(api.request, 'me', '100', '  hi Kappa  ').then(
      () => null,
      (e: Error) => e.message,
    );
    expect(await result).toBe(error);
    expect(api.calls).toHaveLength(1);
    expect(api.calls[0].path).toBe('/chat/messages');
    expect(api.calls[0].options).toMatchObject({
      method: 'POST',
      body: { broadcaster_id: '100', sender_id: 'me', message: 'hi Kappa' },
    });
  });

  it('sends nothing for blank text', async () => {
    const api = new FakeApi();
    await sendChatLine(api.request, 'me', '100', ' \n\t ');
    expect(api.calls).toHaveLength(0);
  });
});
