// Placeholder: the emote catalogue replaces this file.
export function resetEmoteCache(): void {}
