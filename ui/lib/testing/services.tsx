import type { ReactNode } from 'react';
import { AppServicesProvider, type AppServices } from '../appServices';
import { ServiceClient, type ApiRequestOptions, type sendApiRequest } from '../request';
import type { SignedInSource, UserInfo } from '../signedInUser';

/** A wrapper for `render(ui, { wrapper })` that provides `services`. */
export function withServices(services: AppServices) {
  return function Services({ children }: { children?: ReactNode }) {
    return <AppServicesProvider services={services}>{children}</AppServicesProvider>;
  };
}

/** Who is signed in, as the test sets it (`set` tells the listeners, as a sign-in or sign-out would). */
export class SignedInStub implements SignedInSource {
  private readonly listeners = new Set<() => void>();

  constructor(private user: UserInfo | null = null) {}

  signedInUser = (): UserInfo | null => this.user;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  set(user: UserInfo | null): void {
    this.user = user;
    for (const listener of [...this.listeners]) listener();
  }
}

/** A user as the users endpoint sends one. */
export const testUser = (id: string, name = id): UserInfo => ({ id, login: name.toLowerCase(), display_name: name, profile_image_url: '' });

/** A service client that sends through `send` with whatever `token()` says (null: nobody is signed in), renewing nothing. */
export function clientWithToken(
  send: (token: string, path: string, options?: ApiRequestOptions) => Promise<unknown>,
  token: () => string | null,
): ServiceClient {
  return new ServiceClient({ currentToken: token, tokenOf: token, renewToken: async () => null }, send as typeof sendApiRequest);
}
