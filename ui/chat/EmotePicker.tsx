import { useEffect, useRef } from 'react';
import { useReturnFocus } from '../lib/returnFocus';
import type { Emote } from './types';
import { useTwitchEmotes } from './useTwitchEmotes';

export interface EmotePickerProps {
  onSelectEmote: (emote: Emote) => void;
  onClose: () => void;
}

/** The user's emotes by category, floating above the chat input. Shows what the catalogue gives. */
export function EmotePicker({ onSelectEmote, onClose }: EmotePickerProps) {
  const { categories, loading } = useTwitchEmotes();
  const pickerRef = useRef<HTMLDivElement>(null);
  useReturnFocus(true, pickerRef);
  // Escape anywhere in the input row (the field, the Emotes button, the picker) closes it.
  useEffect(() => {
    const row = pickerRef.current?.parentElement;
    if (!row) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      onClose();
    };
    row.addEventListener('keydown', onKey);
    return () => row.removeEventListener('keydown', onKey);
  }, [onClose]);

  return (
    <div
      ref={pickerRef}
      role="group"
      aria-label="Emotes"
      data-testid="emote-picker"
      className="absolute bottom-full left-0 right-0 mb-2 flex max-h-64 flex-col overflow-hidden rounded-lg border border-zinc-700 bg-zinc-800 shadow-xl"
    >
      <div className="flex items-center justify-between border-b border-zinc-700 px-3 py-2">
        <span className="text-sm font-medium text-white">Emotes</span>
        <button type="button" aria-label="Close" onClick={onClose} className="text-zinc-400 transition-colors hover:text-white">
          <svg
            className="h-4 w-4"
            viewBox="0 0 24 24"
            fill="none"
            stroke="currentColor"
            strokeWidth={2}
            strokeLinecap="round"
            strokeLinejoin="round"
            aria-hidden="true"
          >
            <path d="M6 18L18 6M6 6l12 12" />
          </svg>
        </button>
      </div>
      <div className="flex-1 overflow-y-auto p-2">
        {loading ? (
          <div className="flex justify-center py-4" role="status" aria-label="Loading emotes">
            <div className="h-5 w-5 animate-spin rounded-full border-2 border-purple-500 border-t-transparent" />
          </div>
        ) : categories.length === 0 ? (
          <div className="py-4 text-center text-sm text-zinc-400">No emotes available</div>
        ) : (
          categories.map((category) => (
            <section key={category.name} className="mb-3" aria-label={category.name}>
              <h3 className="mb-1 px-1 text-xs font-medium text-zinc-400">{category.name}</h3>
              <div className="flex flex-wrap gap-1">
                {category.emotes.map((emote) => (
                  <button
                    key={`${emote.id}-${emote.name}`}
                    type="button"
                    title={emote.name}
                    onClick={() => onSelectEmote(emote)}
                    className="rounded p-1 hover:bg-zinc-700"
                  >
                    <img src={emote.url} alt={emote.name} loading="lazy" className="h-7 w-7 object-contain" />
                  </button>
                ))}
              </div>
            </section>
          ))
        )}
      </div>
    </div>
  );
}
