// Cleaning up an OpenAI admin key as the user typed or pasted it, exactly as the native side does: the
// key without Unicode White_Space at either end. String.prototype.trim uses another set (it keeps U+0085
// and strips U+FEFF), so a key the native side finds blank could otherwise reach it, or the reverse.

/** The 25 code points with the Unicode White_Space property. */
const WHITE_SPACE: ReadonlySet<number> = new Set([
  0x0009, 0x000a, 0x000b, 0x000c, 0x000d, 0x0020, 0x0085, 0x00a0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
  0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000,
]);

export function is_unicode_white_space(code_point: number): boolean {
  return WHITE_SPACE.has(code_point);
}

/** The key without White_Space at either end. Every such code point is one UTF-16 unit. */
export function trim_key(key: string): string {
  let begin = 0;
  let end = key.length;
  while (begin < end && is_unicode_white_space(key.charCodeAt(begin))) begin++;
  while (end > begin && is_unicode_white_space(key.charCodeAt(end - 1))) end--;
  return key.slice(begin, end);
}
