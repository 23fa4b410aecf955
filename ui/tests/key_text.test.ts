import { describe, expect, it } from "vitest";
import { is_unicode_white_space, trim_key } from "../src/key_text";

// The 25 code points with the Unicode White_Space property, as the native side lists them.
const WHITE_SPACE = [
  0x0009, 0x000a, 0x000b, 0x000c, 0x000d, 0x0020, 0x0085, 0x00a0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
  0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000,
];

describe("trim_key", () => {
  it("knows exactly the 25 White_Space code points of the Basic Multilingual Plane", () => {
    const found: number[] = [];
    for (let c = 0; c <= 0xffff; c++) if (is_unicode_white_space(c)) found.push(c);
    expect(found).toEqual(WHITE_SPACE);
  });

  it.each(WHITE_SPACE.map((c) => [c.toString(16).padStart(4, "0")]))("strips U+%s at either end", (hex) => {
    const space = String.fromCharCode(Number.parseInt(hex, 16));
    expect(trim_key(`${space}sk-a${space}b${space}`)).toBe(`sk-a${space}b`);
    expect(trim_key(space + space)).toBe("");
  });

  const cases: [string, string, string][] = [
    ["U+0085, which String.trim keeps", "\u0085sk-admin\u0085", "sk-admin"],
    ["U+FEFF, which String.trim strips", "\ufeffsk-admin\ufeff", "\ufeffsk-admin\ufeff"],
    ["U+200B zero width space", "\u200bsk\u200b", "\u200bsk\u200b"],
    ["U+180E, no longer white space", "\u180esk", "\u180esk"],
    ["a lone surrogate", "\ud800 sk \udc00", "\ud800 sk \udc00"],
    ["a mix at both ends", " \t\u3000\u2028sk-admin\r\n\u00a0", "sk-admin"],
    ["nothing to strip", "sk-admin", "sk-admin"],
    ["empty", "", ""],
  ];
  it.each(cases)("%s", (_name, key, trimmed) => {
    expect(trim_key(key)).toBe(trimmed);
  });
});
