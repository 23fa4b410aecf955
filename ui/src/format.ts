/** "$" and the amount with exactly two decimals, no grouping; a minus sign follows the "$". */
export function format_usd(x: number): string {
  if (typeof x !== "number") throw new TypeError(`expected an amount, got ${x === null ? "null" : typeof x}`);
  // toFixed rounds the exact binary value with ties away from zero, but switches to exponent
  // form from 1e21 on; such values are whole numbers, so BigInt writes them out in full.
  if (Math.abs(x) >= 1e21 && Number.isFinite(x)) return `$${BigInt(x).toString()}.00`;
  return `$${x.toFixed(2)}`;
}

const HTML_ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };

/** Escapes text for markup and double-quoted attributes; the apostrophe stays as it is. */
export function escape_html(text: string): string {
  if (typeof text !== "string") throw new TypeError(`expected text, got ${text === null ? "null" : typeof text}`);
  return text.replace(/[&<>"]/g, (c) => HTML_ESCAPES[c] ?? c);
}

/** A count with the digit grouping of the user's locale (or of the given one). */
export function format_count(n: number, locales?: string): string {
  if (typeof n !== "number") throw new TypeError(`expected a count, got ${n === null ? "null" : typeof n}`);
  return n.toLocaleString(locales);
}

/** The text of a rejection or a thrown error, as the page shows it. */
export function error_text(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
