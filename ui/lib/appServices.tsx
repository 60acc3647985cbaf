import { createContext, useContext, type ReactNode } from 'react';
import type { Announcer } from './announce';
import type { ServiceApi } from './request';
import type { SignedInSource } from './signedInUser';

/**
 * The page's services: built once by the app (`app/appServices.ts`), handed out by the one
 * provider below, used by components through thin hooks (`useAppService('chat')`, or a feature's
 * own one-line hook on top). The shared layer names its own here; each feature adds the services
 * it owns with a `declare module '../lib/appServices'` of its own (`chat/chatServices.ts`, ...), as
 * optional fields, so that a test provides only what it uses and a hook whose service is missing
 * says so.
 */
export interface AppServices {
  /** The service's REST API, as the signed-in user. */
  api?: ServiceApi;
  /** Who is signed in. */
  signedIn?: SignedInSource;
  /** What screen readers are told of changes made without looking. */
  announcer?: Announcer;
}

const AppServicesContext = createContext<AppServices | null>(null);

export function AppServicesProvider({ services, children }: { services: AppServices; children?: ReactNode }) {
  return <AppServicesContext.Provider value={services}>{children}</AppServicesContext.Provider>;
}

/** One of the services; throws outside the provider, and when the provider has no such service. */
export function useAppService<K extends keyof AppServices>(name: K): NonNullable<AppServices[K]> {
  const services = useContext(AppServicesContext);
  if (!services) throw new Error(`useAppService('${String(name)}') must be used within an AppServicesProvider`);
  const service = services[name];
  if (service === undefined || service === null) throw new Error(`The AppServicesProvider has no ${String(name)} service`);
  return service as NonNullable<AppServices[K]>;
}

/** The service's REST API, as the signed-in user. */
export const useServiceApi = (): ServiceApi => useAppService('api');
