import { ServiceError, type ApiRequester } from '../lib/request';
import { isObject } from './chatMessage';

const NOT_SENT = 'Failed to send message';

/**
 * Sends one chat line as the user through the REST API; fails with an error whose message is the
 * text to show. Blank text sends nothing.
 */
export async function sendChatLine(request: ApiRequester, senderId: string, channelId: string, text: string): Promise<void> {
  const message = text.trim();
  if (!message) return;
  let answer: unknown;
  try {
    answer = await request<unknown>('/chat/messages', {
      method: 'POST',
      body: { broadcaster_id: channelId, sender_id: senderId, message },
    });
  } catch (error) {
    // A body without `message` says nothing: the usual text. One that cannot be read leaves the
    // failure's own description (its status).
    if (error instanceof ServiceError) throw new Error(error.reason ?? (error.bodyRead ? NOT_SENT : error.message));
    throw error instanceof Error ? error : new Error(String(error));
  }
  // The service answers 200 also for a line it dropped (held by AutoMod, for instance): that is
  // a refusal for the user, not a success.
  const result = isObject(answer) && Array.isArray(answer.data) ? answer.data[0] : undefined;
  if (isObject(result) && result.is_sent === false) {
    const drop = isObject(result.drop_reason) && typeof result.drop_reason.message === 'string' ? result.drop_reason.message : '';
    throw new Error(drop || NOT_SENT);
  }
}
