import { describe, expect, it } from "vitest";
import { error_text, escape_html, format_count, format_usd } from "../src/format";

describe("format_usd", () => {
  const cases: [number, string][] = [
    [0, "$0.00"],
    [3, "$3.00"],
    [1234567.891, "$1234567.89"], // no grouping
    [0.125, "$0.13"], // exact tie: away from zero
    [0.375, "$0.38"],
    [-0.125, "$-0.13"],
    [-5, "$-5.00"], // the minus sign after the dollar sign
    [1.005, "$1.00"], // 1.005 is held as 1.00499…; the exact value decides
    [2.675, "$2.67"],
    [0.005, "$0.01"], // held as 0.005000000000000000104…
    [0.0049999, "$0.00"],
    [1e21, "$1000000000000000000000.00"], // fixed-point, never exponent form
    [-2.5e22, "$-24999999999999997902848.00"], // the exact value the number holds
    [123456789012345680000, "$123456789012345683968.00"],
  ];
  it.each(cases)("%s → %s", (x, text) => {
    expect(format_usd(x)).toBe(text);
  });

  it("refuses what is not a number, so a malformed summary cannot render", () => {
    for (const bad of [null, undefined, "3", [3]]) {
      expect(() => format_usd(bad as unknown as number)).toThrow(TypeError);
    }
  });
});

describe("escape_html", () => {
  const cases: [string, string][] = [
    ["plain-model_1.2", "plain-model_1.2"],
    ["<b>", "&lt;b&gt;"],
    ['a "q" & b', "a &quot;q&quot; &amp; b"],
    ["it's", "it's"], // the apostrophe stays
    ["&amp;", "&amp;amp;"], // escaped again, not taken as an entity
    ["", ""],
  ];
  it.each(cases)("%j → %j", (text, out) => {
    expect(escape_html(text)).toBe(out);
  });

  it("refuses a missing text", () => {
    expect(() => escape_html(null as unknown as string)).toThrow(TypeError);
  });
});

describe("format_count", () => {
  const cases: [number, string | undefined, string][] = [
    [1, "en-US", "1"],
    [12345, "en-US", "12,345"],
    [12345, "de-DE", "12.345"],
    [1234567, "fr-FR", "1\u202f234\u202f567"],
    [12345, undefined, "12,345"], // the user's locale (the test workers run in English)
  ];
  it.each(cases)("%s in %s → %s", (n, locale, text) => {
    expect(format_count(n, locale)).toBe(text);
  });
});

describe("error_text", () => {
  it("shows a rejection's text, an error's message, and anything else as text", () => {
    expect(error_text("HTTP 401 (needs an Admin key with usage.read)")).toBe(
      "HTTP 401 (needs an Admin key with usage.read)",
    );
    expect(error_text(new TypeError("x is null"))).toBe("x is null");
    expect(error_text(42)).toBe("42");
  });
});
