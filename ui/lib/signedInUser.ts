import { createContext, useContext } from 'react';

/** The owner of the access token, as the users endpoint sends it. */
export interface UserInfo {
  id: string;
  login?: string;
  display_name: string;
  profile_image_url: string;
  [field: string]: unknown;
}

/** Who is signed in, as the features that act for the user see it; both null while signed out. */
export interface SignedInUser {
  accessToken: string | null;
  user: UserInfo | null;
}

/** Provided by the sign-in (the auth feature), read by the features that act for the user. */
export const SignedInUserContext = createContext<SignedInUser | null>(null);

export function useSignedInUser(): SignedInUser {
  const value = useContext(SignedInUserContext);
  if (!value) throw new Error('useSignedInUser must be used within an AuthProvider');
  return value;
}
