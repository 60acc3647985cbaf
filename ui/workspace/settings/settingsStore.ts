import { useSyncExternalStore } from 'react';

/**
 * A small store of the user's choices, kept in the page's local storage under one key so they
 * survive a restart. A value that cannot be read (missing, damaged, from an older version) falls
 * back to the defaults field by field; storage that refuses to read or write leaves the choices in
 * memory for this run.
 */
export interface SettingsStore<T> {
  get(): T;
  /** Applies a change and stores the result; listeners hear of it at once. */
  update(change: (current: T) => T): void;
  subscribe(listener: () => void): () => void;
}

export function createSettingsStore<T>(key: string, defaults: T, sanitize: (stored: unknown, defaults: T) => T): SettingsStore<T> {
  let value: T | undefined;
  const listeners = new Set<() => void>();

  const load = (): T => {
    try {
      const text = window.localStorage.getItem(key);
      return text === null ? defaults : sanitize(JSON.parse(text), defaults);
    } catch {
      return defaults;
    }
  };

  return {
    get: () => (value ??= load()),
    update(change) {
      const next = change((value ??= load()));
      if (next === value) return;
      value = next;
      try {
        window.localStorage.setItem(key, JSON.stringify(next));
      } catch (error) {
        console.warn(`Could not store settings ${key}:`, error);
      }
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The store's current value, re-rendering on change. */
export function useSettings<T>(store: SettingsStore<T>): T {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
