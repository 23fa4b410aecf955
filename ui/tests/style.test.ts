// The style sheet: its rules in order, the colour variables, and what the rules do to the page.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, it } from "vitest";
import { load_page, settings, summary } from "./support";

const css = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../src/style.css"), "utf8");

function sheet(): CSSStyleSheet {
  const style = document.createElement("style");
  style.textContent = css;
  document.head.append(style);
  return style.sheet as CSSStyleSheet;
}

let rules: CSSStyleRule[];
beforeAll(() => {
  rules = [...sheet().cssRules] as CSSStyleRule[];
});

describe("style sheet", () => {
  it("has the 51 rules in their order", () => {
    expect(rules.map((r) => r.selectorText.replace(/\s*([,>])\s*/g, "$1"))).toEqual([
      ":root",
      "*",
      "html,body",
      "body",
      "#app",
      ".loading",
      ".muted",
      ".small",
      ".hd",
      ".hd b",
      ".grid",
      ".cell",
      ".k",
      ".v",
      ".v.big",
      ".sec",
      ".sec .k",
      ".spark",
      ".bar",
      ".bar.today",
      ".line",
      ".lname",
      ".lval",
      ".warn",
      ".lal",
      ".lal:first-of-type",
      ".lal input",
      ".lal-a",
      ".syncnote",
      ".syncnote.stale",
      ".ft",
      ".banner",
      ".actlink",
      ".banner.upd",
      ".fieldrow",
      ".textfield",
      ".textfield:focus",
      ".btn",
      ".btn:hover",
      ".fielderror",
      ".fielderror:empty",
      ".budget",
      ".budget.edit .budgetlabel",
      ".budgetline",
      ".budgetbar",
      ".budgetbar>div",
      ".budget.warn .budgetbar>div",
      ".budget.critical .budgetbar>div,.budget.over .budgetbar>div",
      ".budgetsub",
      ".budget.warn .budgetsub",
      ".budget.critical .budgetsub,.budget.over .budgetsub",
    ]);
  });

  it("defines the seven colour variables first", () => {
    const root = rules[0]!.style;
    const vars = Object.fromEntries(
      ["--bg", "--bg2", "--border", "--text", "--muted", "--accent", "--accent2"].map((v) => [
        v,
        root.getPropertyValue(v).trim(),
      ]),
    );
    expect(vars).toEqual({
      "--bg": "#16161f",
      "--bg2": "#1d1d28",
      "--border": "#2a2a36",
      "--text": "#ededf2",
      "--muted": "#9b9bad",
      "--accent": "#6e56cf",
      "--accent2": "#00d4a0",
    });
    expect(root.length).toBe(7);
  });
});

describe("the rules on the page", () => {
  it("give the first label and the first link in the root 14 px above, the others 9 px", async () => {
    const page = await load_page();
    page.state.summary = summary({ budget: 100, month: 80, budget_status: "warn" });
    page.state.settings = settings();
    page.render_app();
    const top = (sel: string) => getComputedStyle(document.querySelector(sel)!).marginTop;
    expect({
      launch: top("label:has(#autostart-cb)"),
      sync: top("label:has(#sync-cb)"),
      prices: top("#edit-prices"),
      openai: top("#openai-add"),
    }).toEqual({ launch: "14px", sync: "9px", prices: "14px", openai: "9px" });
  });
});
