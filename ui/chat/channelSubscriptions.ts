import { ServiceError, type ApiRequester } from '../lib/request';
import { isObject } from './chatMessage';
import { retryDelay } from './retryDelay';

/** A channel raided another: the raided channel as the service names it. */
export interface RaidEvent {
  fromId: string;
  toId: string;
  toLogin: string;
  toName: string;
  viewers: number;
}
export type RaidCallback = (raid: RaidEvent) => void;
/** Told why a channel's chat is unavailable, or none when it is available again. */
export type ChannelStatusCallback = (unavailable: string | null) => void;

export const EXISTING_SUBSCRIPTION = 'existing';
export const SUBSCRIPTION_TYPE = 'channel.chat.message';
export const RAID_TYPE = 'channel.raid';
/** The moderators' actions on a chat: one line deleted, a user's lines removed, the chat cleared. */
export const MODERATION_TYPES: readonly string[] = ['channel.chat.message_delete', 'channel.chat.clear_user_messages', 'channel.chat.clear'];
/** Subs, gifts, raids into the channel, announcements. */
export const NOTICE_TYPE = 'channel.chat.notification';
/**
 * Made for every channel beside its messages, with the same condition and scope; each costs
 * nothing (read as the signed-in user), and nine channels take 45 of a session's 300.
 */
export const COMPANION_TYPES: readonly string[] = [...MODERATION_TYPES, NOTICE_TYPE];

export const BANNED_REASON = 'You are banned from this chat';

/** What a revocation's status means to the user. */
const REVOCATION_REASONS: Record<string, string> = {
  authorization_revoked: 'access to this chat was revoked',
  user_removed: 'this channel is no longer on the service',
  version_removed: 'the service no longer offers this chat',
  chat_user_banned: BANNED_REASON,
};

export interface SubscriptionDeps {
  /** The REST API as the connection's user. */
  request: ApiRequester;
  /** The user the connection reads as, or none yet. */
  userId(): string | null;
  /** The id of the live session, or none while there is none. */
  liveSessionId(): string | null;
  /** Whether a panel still reads the channel's chat. */
  isRead(channelId: string): boolean;
  /** A channel's chat flows on the current session. */
  subscribed(): void;
}

/** The id of the subscription a creation answer names, or none. */
function createdId(answer: unknown): string | null {
  const data = isObject(answer) && Array.isArray(answer.data) ? answer.data[0] : undefined;
  return isObject(data) && typeof data.id === 'string' ? data.id : null;
}

/**
 * The bookkeeping of the session's subscriptions: one `channel.chat.message` per channel read,
 * created once and shared, deleted with its last reader; channels the service refuses or revokes,
 * with the reason their panel shows and the retry on a growing schedule; and the raid watches.
 */
export class ChannelSubscriptions {
  /** Subscription ids by channel on the current session (`EXISTING_SUBSCRIPTION` when the service did not name it). */
  readonly subscriptions = new Map<string, string>();
  /** Channels to subscribe when the next session starts. */
  readonly pending = new Set<string>();
  /** Channels whose chat the service refused or revoked, with the reason shown in their panel. */
  readonly unavailable = new Map<string, string>();
  /** The moderation and notice subscriptions of each channel on the current session. */
  readonly companions = new Map<string, string[]>();
  /** Channels the user is banned from: not asked for again until their tile is opened again. */
  private readonly banned = new Set<string>();
  /** Deletions of a given-up session's subscriptions; new ones wait for them (the budget is shared). */
  private cleanup: Promise<unknown> | null = null;

  /** Grows whenever a session ends, so that a late subscription answer can tell it is stale. */
  private sessionEpoch = 0;
  /** Subscription requests under way, by channel, so a second listener waits for the first request. */
  private creating = new Map<string, Promise<void>>();
  private statusListeners = new Map<string, Set<ChannelStatusCallback>>();
  /** Refused channels: failures in a row and the armed retry. */
  private retries = new Map<string, { failures: number; timer: ReturnType<typeof setTimeout> | null }>();
  /** Who waits for raids out of which channel, and the raid subscriptions of the current session. */
  private raidListeners = new Map<string, Set<RaidCallback>>();
  private raidSubscriptions = new Map<string, string | null>();

  constructor(private readonly deps: SubscriptionDeps) {}

  /**
   * The session ended: nothing made on it is of use any more, and answers still on their way are
   * stale. A session the page gave up (gone silent) may still be open at the service, its
   * subscriptions enabled and counted against the budget: those are deleted, and the next
   * session's subscriptions are made once that is done.
   */
  sessionEnded(givenUp = false): void {
    this.sessionEpoch++;
    if (givenUp && this.deps.userId()) {
      const ids = [
        ...[...this.subscriptions.values()].filter((id) => id !== EXISTING_SUBSCRIPTION),
        ...[...this.companions.values()].flat(),
        ...[...this.raidSubscriptions.values()].filter((id): id is string => typeof id === 'string'),
      ];
      if (ids.length > 0) {
        const cleanup: Promise<unknown> = Promise.allSettled([this.cleanup, ...ids.map((id) => this.sendDelete(id))]).then(() => {
          if (this.cleanup === cleanup) this.cleanup = null;
        });
        this.cleanup = cleanup;
      }
    }
    this.subscriptions.clear();
    this.companions.clear();
    this.raidSubscriptions.clear();
    this.creating.clear();
  }

  /** The channel's subscription on the live session, made now or shared with the request under way. */
  whenSubscribed(channelId: string): Promise<void> {
    return this.creating.get(channelId) ?? this.createSubscription(channelId);
  }

  /** The channel's last reader has gone: its retry, its status and its subscription go too. */
  channelLeft(channelId: string): void {
    this.pending.delete(channelId);
    this.banned.delete(channelId);
    this.forgetRetry(channelId);
    this.setUnavailable(channelId, null);
    void this.deleteSubscription(channelId);
  }

  /** Creates the channel's subscription on the current session. */
  createSubscription(channelId: string): Promise<void> {
    const userId = this.deps.userId();
    const sessionId = this.deps.liveSessionId();
    if (!userId || !sessionId || this.subscriptions.has(channelId) || this.banned.has(channelId)) return Promise.resolve();
    const pending = this.requestSubscription(channelId, userId, sessionId).finally(() => {
      if (this.creating.get(channelId) === pending) this.creating.delete(channelId);
    });
    this.creating.set(channelId, pending);
    return pending;
  }

  /** Deletes the channel's subscription at the service and forgets it. */
  async deleteSubscription(channelId: string): Promise<void> {
    const entry = this.subscriptions.get(channelId);
    if (entry === undefined || !this.deps.userId()) return;
    this.subscriptions.delete(channelId);
    const companions = this.companions.get(channelId) ?? [];
    this.companions.delete(channelId);
    for (const id of companions) void this.sendDelete(id);
    // The service never told us the id of a subscription that "already exists": there is nothing
    // to name in a DELETE, and it ends with the session it is bound to.
    if (entry === EXISTING_SUBSCRIPTION) return;
    await this.sendDelete(entry);
  }

  /** A new session (or a reconnect's) is live: the channels waiting for one are subscribed. */
  subscribePending(): void {
    const channels = [...this.pending];
    this.pending.clear();
    for (const channelId of channels) {
      // A refused channel waits for its own retry, which finds this session; a banned one for its tile to be opened again.
      if (this.retries.get(channelId)?.timer != null || this.banned.has(channelId)) continue;
      void this.createSubscription(channelId);
    }
  }

  /** Adds a listener of one channel's availability, tells it the current state at once, and returns its remover. */
  onChannelStatus(channelId: string, callback: ChannelStatusCallback): () => void {
    let set = this.statusListeners.get(channelId);
    if (!set) {
      set = new Set();
      this.statusListeners.set(channelId, set);
    }
    set.add(callback);
    callback(this.unavailable.get(channelId) ?? null);
    return () => {
      const current = this.statusListeners.get(channelId);
      current?.delete(callback);
      if (current?.size === 0) this.statusListeners.delete(channelId);
    };
  }

  /** A `revocation`: the service ended the channel's subscription and sends nothing more for it. */
  handleRevocation(subscription: Record<string, unknown> | undefined): void {
    if (!subscription || subscription.id == null) return;
    console.log('EventSub subscription revoked:', subscription.id);
    const condition = isObject(subscription.condition) ? subscription.condition : undefined;
    const status = typeof subscription.status === 'string' ? subscription.status : '';
    const mainOf = [...this.subscriptions].find(([, id]) => id === subscription.id)?.[0];
    const companionOf = mainOf === undefined ? [...this.companions].find(([, ids]) => ids.includes(String(subscription.id)))?.[0] : undefined;
    if (companionOf !== undefined && status !== 'chat_user_banned') {
      // The chat goes on without that one kind of event.
      this.companions.set(
        companionOf,
        this.companions.get(companionOf)!.filter((id) => id !== subscription.id),
      );
      return;
    }
    const channelId = mainOf ?? companionOf ?? (typeof condition?.broadcaster_user_id === 'string' ? condition.broadcaster_user_id : undefined);
    if (channelId === undefined || !this.subscriptions.has(channelId)) return;
    this.subscriptions.delete(channelId);
    const companions = this.companions.get(channelId) ?? [];
    this.companions.delete(channelId);
    if (status === 'chat_user_banned') {
      // The service ends every chat subscription of the user there; the ban is told once, and
      // not asked about again until the user opens the channel again.
      this.banned.add(channelId);
      this.forgetRetry(channelId);
      this.setUnavailable(channelId, BANNED_REASON);
      return;
    }
    if (this.deps.userId()) for (const id of companions) void this.sendDelete(id);
    this.refuseChannel(channelId, REVOCATION_REASONS[status] ?? (status || 'the subscription was revoked'));
  }

  /**
   * Hears when `channelId` raids another channel (`channel.raid` by `from_broadcaster_user_id`, on
   * this same socket). The subscription is made on the current session and again on every new one;
   * it carries over a reconnect. Answers the function that stops listening.
   */
  watchRaids(channelId: string, callback: RaidCallback): () => void {
    let set = this.raidListeners.get(channelId);
    if (!set) this.raidListeners.set(channelId, (set = new Set()));
    set.add(callback);
    this.subscribeRaids();
    return () => {
      const listeners = this.raidListeners.get(channelId);
      if (!listeners?.delete(callback) || listeners.size > 0) return;
      this.raidListeners.delete(channelId);
      const id = this.raidSubscriptions.get(channelId);
      // One still being made is deleted when its answer comes, unless somebody listens again by then.
      if (id === null) return;
      this.raidSubscriptions.delete(channelId);
      if (id && this.deps.userId()) void this.sendDelete(id);
    };
  }

  /** Tells the watchers of the raiding channel. */
  raided(raid: RaidEvent): void {
    for (const callback of [...(this.raidListeners.get(raid.fromId) ?? [])]) callback(raid);
  }

  /** Makes the raid subscriptions the live session lacks. */
  subscribeRaids(): void {
    const sessionId = this.deps.liveSessionId();
    if (!sessionId || !this.deps.userId()) return;
    if (!this.cleanup) {
      this.requestRaids(sessionId);
      return;
    }
    const epoch = this.sessionEpoch;
    void this.cleanup.then(() => {
      if (epoch === this.sessionEpoch) this.requestRaids(sessionId);
    });
  }

  private requestRaids(sessionId: string): void {
    for (const channelId of this.raidListeners.keys()) {
      if (this.raidSubscriptions.has(channelId)) continue;
      this.raidSubscriptions.set(channelId, null);
      const epoch = this.sessionEpoch;
      this.deps
        .request<unknown>('/eventsub/subscriptions', {
          method: 'POST',
          body: {
            type: RAID_TYPE,
            version: '1',
            condition: { from_broadcaster_user_id: channelId },
            transport: { method: 'websocket', session_id: sessionId },
          },
        })
        .then((answer) => {
          const id = createdId(answer);
          if (epoch !== this.sessionEpoch) return;
          if (!id) {
            console.warn('Could not watch raids:', answer);
            this.raidSubscriptions.delete(channelId);
            return;
          }
          if (!this.raidListeners.has(channelId)) {
            this.raidSubscriptions.delete(channelId);
            void this.sendDelete(id);
            return;
          }
          this.raidSubscriptions.set(channelId, id);
        })
        .catch((error: unknown) => {
          // Raids are a convenience: the chat goes on without them, and the next session tries again.
          if (epoch === this.sessionEpoch) this.raidSubscriptions.delete(channelId);
          if (!(error instanceof ServiceError && error.reason?.includes('already exists'))) console.warn('Could not watch raids:', error);
        });
    }
  }

  private async requestSubscription(channelId: string, userId: string, sessionId: string): Promise<void> {
    const epoch = this.sessionEpoch;
    // A late answer belongs to a session that ended, or to a channel nobody reads any more.
    const stale = () => epoch !== this.sessionEpoch || !this.deps.isRead(channelId);
    if (this.cleanup) {
      await this.cleanup;
      if (stale()) return;
    }
    let answer: unknown;
    try {
      answer = await this.deps.request<unknown>('/eventsub/subscriptions', {
        method: 'POST',
        body: {
          type: SUBSCRIPTION_TYPE,
          version: '1',
          condition: { broadcaster_user_id: channelId, user_id: userId },
          transport: { method: 'websocket', session_id: sessionId },
        },
      });
    } catch (error) {
      if (stale()) return;
      const reason = error instanceof ServiceError ? error.reason : null;
      if (reason?.includes('already exists')) {
        console.log('Subscription already exists for', channelId);
        if (!this.subscriptions.has(channelId)) this.subscriptions.set(channelId, EXISTING_SUBSCRIPTION);
        this.channelSubscribed(channelId);
        void this.requestCompanions(channelId, userId, sessionId, stale);
        return;
      }
      console.error('Failed to create subscription:', error);
      this.refuseChannel(channelId, reason ?? 'Failed to subscribe to chat');
      return;
    }
    const id = createdId(answer);
    if (id === null) {
      console.error('Failed to create subscription:', answer);
      if (!stale()) this.refuseChannel(channelId, 'Failed to subscribe to chat');
      return;
    }
    if (stale() || this.subscriptions.has(channelId)) {
      // Nobody will read it: remove the orphan at the service rather than keep it running.
      await this.sendDelete(id);
      return;
    }
    this.subscriptions.set(channelId, id);
    this.channelSubscribed(channelId);
    void this.requestCompanions(channelId, userId, sessionId, stale);
  }

  /**
   * The channel's moderation and notice subscriptions, once its messages flow. A refusal is
   * logged and the chat goes on without that kind of event (one that "already exists" is there).
   */
  private async requestCompanions(channelId: string, userId: string, sessionId: string, stale: () => boolean): Promise<void> {
    const made: string[] = [];
    this.companions.set(channelId, made);
    await Promise.all(
      COMPANION_TYPES.map(async (type) => {
        try {
          const answer = await this.deps.request<unknown>('/eventsub/subscriptions', {
            method: 'POST',
            body: {
              type,
              version: '1',
              condition: { broadcaster_user_id: channelId, user_id: userId },
              transport: { method: 'websocket', session_id: sessionId },
            },
          });
          const id = createdId(answer);
          if (!id) return;
          // Made for a session or a reader that is gone, or after the channel's subscription went.
          if (stale() || this.companions.get(channelId) !== made) await this.sendDelete(id);
          else made.push(id);
        } catch (error) {
          if (!(error instanceof ServiceError && error.reason?.includes('already exists'))) console.warn(`Could not subscribe to ${type}:`, error);
        }
      }),
    );
  }

  /** The channel's chat flows: its panel is told so, and the retry counts start again. */
  private channelSubscribed(channelId: string): void {
    this.forgetRetry(channelId);
    this.setUnavailable(channelId, null);
    this.deps.subscribed();
  }

  /**
   * The service will not give the channel's chat now (refused, or revoked): its panel says why,
   * and the subscription is asked for again after 3 s, then ever less often, up to every 60 s.
   */
  private refuseChannel(channelId: string, reason: string): void {
    if (!this.deps.isRead(channelId)) return;
    this.setUnavailable(channelId, reason);
    const retry = this.retries.get(channelId) ?? { failures: 0, timer: null };
    if (retry.timer !== null) clearTimeout(retry.timer);
    retry.timer = setTimeout(() => {
      retry.timer = null;
      if (!this.deps.isRead(channelId)) return;
      if (this.deps.liveSessionId()) void this.createSubscription(channelId);
      else this.pending.add(channelId);
    }, retryDelay(retry.failures));
    retry.failures++;
    this.retries.set(channelId, retry);
  }

  private forgetRetry(channelId: string): void {
    const retry = this.retries.get(channelId);
    if (retry?.timer != null) clearTimeout(retry.timer);
    this.retries.delete(channelId);
  }

  private setUnavailable(channelId: string, reason: string | null): void {
    if ((this.unavailable.get(channelId) ?? null) === reason) return;
    if (reason === null) this.unavailable.delete(channelId);
    else this.unavailable.set(channelId, reason);
    for (const callback of [...(this.statusListeners.get(channelId) ?? [])]) callback(reason);
  }

  private async sendDelete(id: string): Promise<void> {
    try {
      await this.deps.request<unknown>('/eventsub/subscriptions', {
        method: 'DELETE',
        query: { id },
      });
    } catch (error) {
      // The answer's status is not examined; only a request that could not be made is reported.
      if (!(error instanceof ServiceError)) console.error('Failed to delete subscription:', error);
    }
  }
}
