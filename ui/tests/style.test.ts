// The style sheet: its rules in order with their declarations, and what the rules do to the page.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { load_page, settings, summary } from "./support";

const css = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../src/style.css"), "utf8");

// Each rule as selector and declarations, in the sheet's order. The colour variables come first; the
// amber, red, white and tinted colours stand directly in the rules that use them.
const RULES: [string, string][] = [
  [":root", "--bg:#16161f; --bg2:#1d1d28; --border:#2a2a36; --text:#ededf2; --muted:#9b9bad; --accent:#6e56cf; --accent2:#00d4a0"],
  ["*", "box-sizing:border-box; margin:0; padding:0"],
  ["html,body", "background:var(--bg)"],
  ["body", "color:var(--text); font-family:-apple-system,Segoe UI,Roboto,Helvetica,Arial,sans-serif; font-size:13px; -webkit-font-smoothing:antialiased; -webkit-user-select:none; user-select:none"],
  ["#app", "padding:14px 16px"],
  [".loading", "color:var(--muted); padding:20px; text-align:center"],
  [".muted", "color:var(--muted)"],
  [".small", "font-size:11px"],
  [".hd", "display:flex; justify-content:space-between; align-items:baseline; margin-bottom:12px"],
  [".hd b", "font-size:15px; letter-spacing:-.01em"],
  [".grid", "display:grid; grid-template-columns:1fr 1fr; gap:8px"],
  [".cell", "background:var(--bg2); border:1px solid var(--border); border-radius:8px; padding:8px 10px"],
  [".k", "font-size:10px; color:var(--muted); letter-spacing:.06em"],
  [".v", "font-size:16px; font-weight:600; font-variant-numeric:tabular-nums; margin-top:2px"],
  [".v.big", "font-size:22px; font-weight:800"],
  [".sec", "margin-top:14px"],
  [".sec .k", "margin-bottom:6px"],
  [".spark", "display:flex; align-items:flex-end; gap:2px; height:38px"],
  [".bar", "flex:1; background:#ffffff47; border-radius:2px"],
  [".bar.today", "background:var(--accent2)"],
  [".line", "display:flex; justify-content:space-between; padding:3px 0; font-variant-numeric:tabular-nums"],
  [".lname", "color:var(--text); overflow:hidden; text-overflow:ellipsis; white-space:nowrap; max-width:230px"],
  [".lval", "color:var(--muted)"],
  [".warn", "margin-top:14px; padding:8px 10px; border-radius:8px; background:#f5a6231f; border:1px solid rgba(245,166,35,.3); color:#f5a623; font-size:11px"],
  [".lal", "display:flex; align-items:center; gap:7px; margin-top:9px; font-size:12px; color:var(--muted); cursor:pointer"],
  [".lal:first-of-type", "margin-top:14px"],
  [".lal input", "accent-color:var(--accent); cursor:pointer"],
  [".lal-a", "color:var(--accent2); text-decoration:underline; text-underline-offset:2px"],
  [".syncnote", "color:var(--muted); font-size:11px"],
  [".syncnote.stale", "color:#f5a623"],
  [".ft", "display:flex; justify-content:space-between; margin-top:12px; padding-top:10px; border-top:1px solid var(--border)"],
  [".banner", "margin-bottom:12px; border-radius:8px"],
  [".actlink", "color:var(--accent2); cursor:pointer; text-decoration:underline; text-underline-offset:2px"],
  [".banner.upd", "display:flex; justify-content:space-between; align-items:center; padding:7px 10px; font-size:12px; background:#00d4a01f; border:1px solid rgba(0,212,160,.4); color:#7fe8cf"],
  [".fieldrow", "display:flex; gap:6px; margin-top:9px"],
  [".textfield", "flex:1; min-width:0; padding:6px 8px; font-size:11px; background:var(--bg); border:1px solid var(--border); border-radius:6px; color:var(--text); font-family:inherit"],
  [".textfield:focus", "outline:none; border-color:var(--accent)"],
  [".btn", "padding:6px 11px; font-size:11px; font-weight:600; cursor:pointer; background:var(--accent); border:none; border-radius:6px; color:#fff; font-family:inherit; white-space:nowrap"],
  [".btn:hover", "filter:brightness(1.1)"],
  [".fielderror", "color:#f5a623; margin-top:7px; min-height:0"],
  [".fielderror:empty", "display:none"],
  [".budget", "margin-top:14px"],
  [".budget.edit .budgetlabel", "margin-bottom:6px"],
  [".budgetline", "display:flex; justify-content:space-between; align-items:baseline; margin-bottom:6px"],
  [".budgetbar", "height:7px; border-radius:4px; background:var(--bg2); overflow:hidden"],
  [".budgetbar>div", "height:100%; border-radius:4px; background:var(--accent2); transition:width .3s"],
  [".budget.warn .budgetbar>div", "background:#f5a623"],
  [".budget.critical .budgetbar>div,.budget.over .budgetbar>div", "background:#ff5c5c"],
  [".budgetsub", "display:flex; justify-content:space-between; align-items:center; margin-top:5px; color:var(--muted)"],
  [".budget.warn .budgetsub", "color:#f5a623"],
  [".budget.critical .budgetsub,.budget.over .budgetsub", "color:#ff5c5c"],
];

/** The sheet in the document, as the page has it. */
function sheet(): CSSStyleSheet {
  let style = document.getElementById("page-style") as HTMLStyleElement | null;
  if (!style) {
    style = document.createElement("style");
    style.id = "page-style";
    style.textContent = css;
    document.head.append(style);
  }
  return style.sheet as CSSStyleSheet;
}

/** Spacing and leading zeros do not matter: "rgba(245, 166, 35, 0.3)" is "rgba(245,166,35,.3)". */
function canonical(text: string): string {
  return text
    .replace(/\s+/g, " ")
    .replace(/\s*([:;,>])\s*/g, "$1")
    .replace(/(^|[^\d.])0\.(?=\d)/g, "$1.")
    .replace(/;$/, "")
    .trim();
}

describe("style sheet", () => {
  it("holds the 51 rules in their order, with their declarations", () => {
    const written = [...css.replace(/\/\*[\s\S]*?\*\//g, "").matchAll(/([^{}]+)\{([^{}]*)\}/g)].map(
      ([, selector, body]) => [canonical(selector!), canonical(body!)],
    );
    expect(written).toEqual(RULES.map(([selector, body]) => [canonical(selector), canonical(body)]));
  });

  it("parses as 51 rules", () => {
    expect(sheet().cssRules).toHaveLength(51);
  });
});

describe("the rules on the page", () => {
  it("give the first label and the first link in the root 14 px above, the others 9 px", async () => {
    sheet();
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
