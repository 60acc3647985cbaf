import { useSyncExternalStore } from 'react';
import { useAppService } from './appServices';

/** The signed-in user, as the users endpoint sends it. */
export interface UserInfo {
  id: string;
  login?: string;
  display_name: string;
  profile_image_url: string;
  [field: string]: unknown;
}

/** Who is signed in, as the features that act for the user see it (the session provides it). */
export interface SignedInSource {
  /** The signed-in user, or null while nobody is; the same object until the sign-in changes. */
  signedInUser(): UserInfo | null;
  subscribe(listener: () => void): () => void;
}

/** The signed-in user, or null while nobody is; re-renders when that changes. */
export function useSignedInUser(): UserInfo | null {
  const source = useAppService('signedIn');
  return useSyncExternalStore(source.subscribe, source.signedInUser);
}
