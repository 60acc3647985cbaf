import { useAuth } from './useAuth';
import { SpinnerIcon, TwitchGlyphIcon } from './icons';

/** Fills the window while signed out: the Login invitation, or the code to enter on the service. */
export function SignInScreen() {
  const { login, deviceCodeState, cancelDeviceCodeFlow, notice } = useAuth();
  return (
    <div className="flex min-h-screen flex-col items-center justify-center bg-zinc-900 p-8">
      <div className="w-full max-w-md text-center">
        <h1 className="mb-2 text-4xl font-bold text-white">QuorVista</h1>
        <p className="mb-8 text-zinc-400">Watch multiple Twitch streams simultaneously with integrated chat</p>
        {deviceCodeState ? (
          <div className="mb-6 rounded-lg bg-zinc-800 p-6" data-testid="device-code-panel">
            <p className="mb-4 text-zinc-300">Enter this code on Twitch:</p>
            <div className="mb-4 rounded-lg bg-zinc-900 p-4">
              <span className="font-mono text-3xl font-bold tracking-widest text-purple-400" data-testid="user-code">
                {deviceCodeState.userCode}
              </span>
            </div>
            <p className="mb-4 text-sm text-zinc-400">
              A browser window should have opened. If not, go to:
              <br />
              <span className="break-all text-purple-400">{deviceCodeState.verificationUri}</span>
            </p>
            <div className="mb-4 flex items-center justify-center gap-2 text-sm text-zinc-400">
              <SpinnerIcon />
              <span>Waiting for authorization...</span>
            </div>
            <button
              type="button"
              className="mb-4 text-sm text-zinc-400 underline transition-colors hover:text-zinc-300"
              onClick={cancelDeviceCodeFlow}
            >
              Cancel
            </button>
          </div>
        ) : (
          <>
            <button
              type="button"
              className="mx-auto flex items-center justify-center gap-3 rounded-lg bg-purple-600 px-8 py-3 font-semibold text-white transition-colors hover:bg-purple-700"
              onClick={login}
            >
              <TwitchGlyphIcon />
              <span>Login with Twitch</span>
            </button>
            <p className="mt-6 text-sm text-zinc-400">Login to access your subscriptions and followed channels</p>
            {notice && (
              <p className="mt-4 text-sm text-zinc-400" role="status" data-testid="sign-in-notice">
                {notice}
              </p>
            )}
          </>
        )}
      </div>
    </div>
  );
}
