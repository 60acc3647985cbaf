import { useEffect, useRef } from 'react';
import { CrossIcon } from '../icons';

const SHORTCUTS: ReadonlyArray<[keys: string[], what: string]> = [
  [['1', '–', '9'], 'Make that tile the audible one'],
  [['M'], 'Mute or unmute the audible stream'],
  [['F'], 'Focus the audible stream (double-click a tile’s bar does too)'],
  [['Esc'], 'Leave focus'],
  [['/'], 'Search for a channel'],
  [['Ctrl', 'K'], 'Search for a channel'],
  [['C'], 'Fold or show all chats'],
  [['Ctrl', 'Shift', 'C'], 'Fold or show all chats, also while typing'],
  [['Ctrl', '←↑→↓'], 'Move the audible tile to the next place'],
  [['?'], 'Show or hide this sheet'],
];

/** The "Keyboard shortcuts" sheet: a small modal list; Esc, ?, the close button or a click outside closes it. */
export default function ShortcutsSheet({ onClose }: { onClose: () => void }) {
  const closeRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    closeRef.current?.focus();
    return () => before?.focus();
  }, []);
  return (
    <div className="fixed inset-0 z-[10000] flex items-center justify-center bg-black/60" onClick={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="shortcuts-title"
        className="w-[26rem] max-w-[90vw] rounded-lg border border-zinc-700 bg-zinc-800 p-5 text-sm text-zinc-300 shadow-lg"
        onClick={(event) => event.stopPropagation()}
        // Modal: the keyboard stays on the sheet's one control until it closes.
        onKeyDown={(event) => {
          if (event.key !== 'Tab') return;
          event.preventDefault();
          closeRef.current?.focus();
        }}
        data-testid="shortcuts-sheet"
      >
        <div className="mb-3 flex items-center justify-between">
          <h2 id="shortcuts-title" className="text-base font-semibold text-white">
            Keyboard shortcuts
          </h2>
          <button
            ref={closeRef}
            type="button"
            title="Close"
            className="rounded p-1 text-zinc-400 hover:bg-zinc-700 hover:text-white"
            onClick={onClose}
          >
            <CrossIcon size={16} />
          </button>
        </div>
        <table className="w-full">
          <tbody>
            {SHORTCUTS.map(([keys, what]) => (
              <tr key={keys.join('+') + what}>
                <td className="whitespace-nowrap py-1 pr-4">
                  {keys.map((key, i) =>
                    key === '–' ? (
                      <span key={i}> – </span>
                    ) : (
                      <kbd key={i} className="mr-1 rounded border border-zinc-600 bg-zinc-900 px-1.5 py-0.5 font-mono text-xs text-white">
                        {key}
                      </kbd>
                    ),
                  )}
                </td>
                <td className="py-1">{what}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <p className="mt-3 text-xs text-zinc-400">Shortcuts wait while you type in a field.</p>
      </div>
    </div>
  );
}
