// The auth feature: signing in with a device code, the session that holds the tokens. What the app
// may use of it; everything else here is the feature's own.
export { AuthSession } from './session';
export { SignedInNotice } from './SignedInNotice';
export { SignInScreen } from './SignInScreen';
export { useAuth } from './useAuth';
