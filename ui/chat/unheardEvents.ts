/**
 * Events of the chat lists that nothing above them listens to: each emote image's load event and the
 * scroll box's scroll and scrollend (every follow of a busy chat brings one). React's listeners on
 * the page's root hear every event under it and look through the target's whole tree for a handler:
 * in a trace of nine busy chats the page's event dispatch took ten times the floor page's. One
 * listener on the document, ahead of the root, hands a list's scroll to its view and stops them there.
 */
const lists = new Map<EventTarget, { lines: Element; scrolled: () => void }>();
const linesOf = new Set<Element>();
const TYPES = ['load', 'scroll', 'scrollend'] as const;
/** How far above an image its lines' container may be: image, text, line, lines. */
const IMAGE_DEPTH = 4;

function stopAtDocument(event: Event): void {
  const target = event.target;
  const list = target ? lists.get(target) : undefined;
  if (list) {
    if (event.type === 'scroll') list.scrolled();
  } else {
    if (event.type !== 'load' || !(target instanceof HTMLImageElement)) return;
    let node: Element | null = target;
    for (let i = 0; i < IMAGE_DEPTH && node && !linesOf.has(node); i++) node = node.parentElement;
    if (!node || !linesOf.has(node)) return;
  }
  event.stopPropagation();
}

/**
 * Hears the scroll events of a chat list's box (`scrolled`) and keeps them and its lines' image
 * loads from the rest of the page until the answered function is called.
 */
export function hearChatList(box: Element, lines: Element, scrolled: () => void): () => void {
  const document = box.ownerDocument;
  if (lists.size === 0) for (const type of TYPES) document.addEventListener(type, stopAtDocument, { capture: true, passive: true });
  lists.set(box, { lines, scrolled });
  linesOf.add(lines);
  return () => {
    if (lists.get(box)?.lines !== lines) return;
    lists.delete(box);
    linesOf.delete(lines);
    if (lists.size === 0) for (const type of TYPES) document.removeEventListener(type, stopAtDocument, { capture: true });
  };
}
