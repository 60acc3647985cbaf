/**
 * How a chat line's name and text are drawn, decided once per colour and per text rather than by
 * the engine for every element: in the chat benchmark a relative CSS colour and `dir="auto"` on every
 * line cost the engine about a third more style and layout per line than the same line without them.
 */

// Letters of the right-to-left scripts (Hebrew, Arabic, Syriac, Thaana, N'Ko and their presentation
// forms; the historic ones and Adlam beyond the first plane) and the marks and controls that change
// the direction of what follows them.
const OWN_DIRECTION = /[\u0590-\u08FF\u200E\u200F\u202A-\u202E\u2066-\u2069\uFB1D-\uFDFF\uFE70-\uFEFF]|[\uD802\uD803\uD83A\uD83B][\uDC00-\uDFFF]/;

/**
 * Whether `text` needs a direction of its own (`dir="auto"`, which also isolates it from the rest of
 * the line). Text of left-to-right scripts alone reads the same either way in a left-to-right line,
 * so only text with a right-to-left letter or a direction control gets it.
 */
export function needsOwnDirection(text: string): boolean {
  return OWN_DIRECTION.test(text);
}

/** The lightness (OKLCH) below which a name is too dark to read on the dark chat: 4.5:1 on zinc-900 in every hue. */
export const MIN_NAME_LIGHTNESS = 0.7;

const lifted = new Map<string, string>();
const LIFTED_KEPT = 1000;

/**
 * A sender's colour (a validated hex colour) as drawn on the dark chat: as given when it is light
 * enough, else the same hue and chroma at MIN_NAME_LIGHTNESS (what the theme's relative colour
 * `oklch(from c max(l, 0.7) c h)` gave, worked out once per colour instead of per line).
 */
export function readableNameColor(hex: string): string {
  const known = lifted.get(hex);
  if (known !== undefined) return known;
  const color = liftedColor(hex);
  if (lifted.size >= LIFTED_KEPT) lifted.clear();
  lifted.set(hex, color);
  return color;
}

function liftedColor(hex: string): string {
  const digits = hex.slice(1);
  const short = digits.length <= 4;
  const channel = (i: number) => (short ? parseInt(digits[i] + digits[i], 16) : parseInt(digits.slice(2 * i, 2 * i + 2), 16)) / 255;
  const count = short ? digits.length : digits.length / 2;
  if (!/^[0-9a-fA-F]+$/.test(digits) || (count !== 3 && count !== 4)) return hex;
  const [l, c, h] = oklch(channel(0), channel(1), channel(2));
  if (l >= MIN_NAME_LIGHTNESS) return hex;
  const alpha = count === 4 ? ` / ${+channel(3).toFixed(3)}` : '';
  return `oklch(${MIN_NAME_LIGHTNESS} ${+c.toFixed(4)} ${+h.toFixed(2)}${alpha})`;
}

/** sRGB channels (0–1) to OKLCH: lightness 0–1, chroma, hue in degrees (OKLab, as CSS Color 4 defines it). */
export function oklch(r: number, g: number, b: number): [number, number, number] {
  const linear = (v: number) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
  const [lr, lg, lb] = [linear(r), linear(g), linear(b)];
  const l = Math.cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
  const m = Math.cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
  const s = Math.cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
  const L = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const A = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const B = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  const chroma = Math.hypot(A, B);
  const hue = chroma < 1e-4 ? 0 : ((Math.atan2(B, A) * 180) / Math.PI + 360) % 360;
  return [L, chroma, hue];
}
