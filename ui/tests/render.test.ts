import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { load_page, root, settings, summary } from "./support";

type Page = Awaited<ReturnType<typeof load_page>>;
let page: Page;

beforeEach(async () => {
  page = await load_page();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("render_amount_list", () => {
  it("shows a placeholder for an empty list", () => {
    expect(page.render_amount_list([])).toBe('<div class="muted small">No data yet.</div>');
  });

  it("draws one line per pair, in order, with escaped names", () => {
    expect(page.render_amount_list([["<b>", 2.5], ["b&q", 0.004]])).toBe(
      '<div class="line"><span class="lname">&lt;b&gt;</span><span class="lval">$2.50</span></div>' +
        '<div class="line"><span class="lname">b&amp;q</span><span class="lval">$0.00</span></div>',
    );
  });

  it("shows a name holding markup as text", () => {
    root().innerHTML = page.render_amount_list([["<b>", 1]]);
    expect(root().querySelector(".lname")?.textContent).toBe("<b>");
    expect(root().querySelector("b")).toBeNull();
  });
});

describe("render_spark_bars", () => {
  const bars = (values: number[]) => {
    root().innerHTML = page.render_spark_bars(values);
    return [...root().querySelectorAll<HTMLElement>(".spark > .bar")].map((b) => ({
      cls: b.className,
      height: b.getAttribute("style"),
      title: b.title,
    }));
  };

  it("draws fourteen zero days as 2-pixel bars, the last one as today", () => {
    const drawn = bars(Array(14).fill(0));
    expect(drawn).toHaveLength(14);
    expect(drawn.every((b) => b.height === "height:2px" && b.title === "$0.00")).toBe(true);
    expect(drawn.map((b) => b.cls)).toEqual([...Array(13).fill("bar"), "bar today"]);
  });

  it("gives the one spending day the full 36 pixels", () => {
    const values = Array(14).fill(0);
    values[5] = 3;
    const drawn = bars(values);
    expect(drawn[5]).toEqual({ cls: "bar", height: "height:36px", title: "$3.00" });
    expect(drawn.filter((b) => b.height === "height:2px")).toHaveLength(13);
  });

  it("draws heights proportional to the largest day, unrounded", () => {
    expect(bars([1, 3, 0.05, 2]).map((b) => b.height)).toEqual([
      "height:12px",
      "height:36px",
      "height:2px", // 0.6 px is raised to the floor of 2
      "height:24px",
    ]);
    expect(bars([1, 7]).map((b) => b.height)).toEqual([`height:${(1 / 7) * 36}px`, "height:36px"]);
  });

  it("measures days below one cent against one cent", () => {
    expect(bars([0.002, 0.005]).map((b) => b.height)).toEqual(["height:7.2px", "height:18px"]);
  });

  it("writes the exact markup of a bar", () => {
    expect(page.render_spark_bars([0, 3])).toBe(
      '<div class="spark"><div class="bar" style="height:2px" title="$0.00"></div>' +
        '<div class="bar today" style="height:36px" title="$3.00"></div></div>',
    );
  });
});

describe("render_budget_panel", () => {
  const edit = (value: string) =>
    '<div class="budget edit"><div class="budgetlabel k">MONTHLY BUDGET (USD)</div>' +
    '<div class="fieldrow"><input id="budget-input" class="textfield" type="number" inputmode="decimal" ' +
    `min="0" placeholder="e.g. 200" value="${value}"><button id="budget-save" class="btn">Set</button></div></div>`;
  const view = (status: string, amounts: string, width: string, text: string) =>
    `<div class="budget ${status}"><div class="budgetline"><span class="k">MONTHLY BUDGET</span>` +
    `<span class="lval">${amounts}</span></div><div class="budgetbar"><div style="width:${width}%"></div></div>` +
    `<div class="budgetsub small"><span>${text}</span><a class="actlink" id="budget-edit">edit</a></div></div>`;

  const cases: { name: string; budget: number | null; month: number; status: string; editing?: boolean; html: string }[] = [
    { name: "no budget", budget: null, month: 5, status: "none", html: edit("") },
    { name: "budget 0", budget: 0, month: 5, status: "none", html: edit("") },
    { name: "150.75 opened for editing", budget: 150.75, month: 5, status: "ok", editing: true, html: edit("151") },
    { name: "a half rounds upward", budget: 120.5, month: 5, status: "ok", editing: true, html: edit("121") },
    {
      name: "100 with 80 spent",
      budget: 100,
      month: 80,
      status: "warn",
      html: view("warn", "$80.00 / $100.00", "80", "$20.00 left · 80% used"),
    },
    {
      name: "100 with 100 spent",
      budget: 100,
      month: 100,
      status: "over",
      html: view("over", "$100.00 / $100.00", "100", "$0.00 left · 100% used"),
    },
    {
      name: "100 with 250 spent",
      budget: 100,
      month: 250,
      status: "over",
      html: view("over", "$250.00 / $100.00", "100", "$150.00 over · 250% used"),
    },
    {
      name: "a hand-edited negative budget",
      budget: -5,
      month: 20,
      status: "none",
      html: view("none", "$20.00 / $-5.00", "0", "$25.00 over · 0% used"),
    },
    {
      name: "an unrounded bar and a rounded percentage",
      budget: 300,
      month: 100,
      status: "ok",
      html: view("ok", "$100.00 / $300.00", String((100 / 300) * 100), "$200.00 left · 33% used"),
    },
    {
      name: "a percentage half rounds upward",
      budget: 200,
      month: 1,
      status: "ok",
      html: view("ok", "$1.00 / $200.00", "0.5", "$199.00 left · 1% used"),
    },
    {
      name: "an escaped status class",
      budget: 100,
      month: 10,
      status: 'ok"><b',
      html: view("ok&quot;&gt;&lt;b", "$10.00 / $100.00", "10", "$90.00 left · 10% used"),
    },
  ];
  it.each(cases)("$name", ({ budget, month, status, editing, html }) => {
    page.state.summary = summary({ budget, month, budget_status: status });
    page.state.editingBudget = editing ?? false;
    expect(page.render_budget_panel()).toBe(html);
  });
});

describe("render_sync_note", () => {
  const NOW = Date.UTC(2026, 2, 10, 12, 0, 0);
  const DAY = 86_400;
  const cases: { name: string; on: boolean; last: number | null; html: string }[] = [
    { name: "sync off", on: false, last: NOW / 1000 - 100, html: "" },
    { name: "never synced", on: true, last: null, html: "" },
    { name: "a sync time of 0", on: true, last: 0, html: "" },
    { name: "20 hours ago", on: true, last: NOW / 1000 - 20 * 3600, html: ' <span class="syncnote">· synced today</span>' },
    { name: "a sync in the future", on: true, last: NOW / 1000 + DAY * 3, html: ' <span class="syncnote">· synced today</span>' },
    { name: "exactly one day ago", on: true, last: NOW / 1000 - DAY, html: ' <span class="syncnote">· synced 1d ago</span>' },
    { name: "14.5 days ago", on: true, last: NOW / 1000 - 14.5 * DAY, html: ' <span class="syncnote">· synced 14d ago</span>' },
    { name: "15 days ago", on: true, last: NOW / 1000 - 15 * DAY, html: ' <span class="syncnote stale">· synced 15d ago</span>' },
  ];
  it.each(cases)("$name", ({ on, last, html }) => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    page.state.settings = settings({ sync_remote_pricing: on, last_pricing_sync: last });
    expect(page.render_sync_note()).toBe(html);
  });

  it("counts days from the current time with its fraction", () => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW + 999);
    page.state.settings = settings({ sync_remote_pricing: true, last_pricing_sync: NOW / 1000 - DAY + 0.5 });
    expect(page.render_sync_note()).toBe(' <span class="syncnote">· synced 1d ago</span>');
  });
});

describe("render_openai_panel", () => {
  const CONNECTED =
    '<div class="lal"><span>OpenAI usage connected</span><a class="actlink" id="openai-remove">remove</a></div>';
  const ENTRY =
    '<div class="fieldrow" style="margin-top:9px"><input id="openai-input" class="textfield" type="password" ' +
    'autocomplete="off" placeholder="OpenAI Admin key (usage.read)"><button id="openai-save" class="btn">Add</button></div>' +
    '<div id="openai-error" class="fielderror small"></div>';
  const ADD = '<a class="lal lal-a" id="openai-add">+ Add OpenAI usage</a>';
  const cases: { detected: string[]; editing: boolean; html: string }[] = [
    { detected: ["claude_code", "openai"], editing: false, html: CONNECTED },
    { detected: ["openai"], editing: true, html: CONNECTED }, // connected wins over an open entry row
    { detected: ["claude_code"], editing: true, html: ENTRY },
    { detected: [], editing: false, html: ADD },
  ];
  it.each(cases)("detected $detected, editing $editing", ({ detected, editing, html }) => {
    page.state.detected = detected;
    page.state.editingOpenai = editing;
    expect(page.render_openai_panel()).toBe(html);
  });
});

describe("render_app", () => {
  const show = (over: Parameters<typeof summary>[0] = {}) => {
    page.state.summary = summary(over);
    page.state.settings = settings();
    page.render_app();
    return root();
  };

  it("shows Loading… without a summary, where the page file shows Loading usage…", () => {
    expect(root().innerHTML).toBe('<div class="loading">Loading usage…</div>');
    page.render_app();
    expect(root().innerHTML).toBe('<div class="loading">Loading…</div>');
  });

  it("draws the blocks directly in the root, in order", () => {
    page.state.update = { version: "0.7.0" };
    const app = show({ unpriced: ["x-model"] });
    const blocks = [...app.children].map((c) => `${c.tagName.toLowerCase()}.${c.className.replace(/ /g, ".")}`);
    expect(blocks).toEqual([
      "div.hd",
      "div.banner.upd",
      "div.grid",
      "div.budget.edit",
      "div.sec",
      "div.sec",
      "div.sec",
      "div.warn",
      "label.lal",
      "label.lal",
      "a.lal.lal-a",
      "a.lal.lal-a",
      "div.ft",
    ]);
    expect([...app.querySelectorAll(".sec > .k")].map((k) => k.textContent)).toEqual([
      "LAST 14 DAYS",
      "THIS MONTH BY MODEL",
      "THIS MONTH BY PROJECT",
    ]);
  });

  it("writes the header with the record count grouped, plural even for one", () => {
    for (const [records, text] of [
      [1, "1 records"],
      [12345, "12,345 records"],
    ] as const) {
      show({ records });
      expect(root().querySelector(".hd")?.outerHTML).toBe(
        `<div class="hd"><b>Meterbloom</b><span class="muted small">${text}</span></div>`,
      );
    }
  });

  it("writes the totals grid", () => {
    show({ today: 1.5, week: 10.25, month: 42, last30d: 60.125 });
    expect(root().querySelector(".grid")?.outerHTML).toBe(
      '<div class="grid">' +
        '<div class="cell"><div class="k">TODAY</div><div class="v big">$1.50</div></div>' +
        '<div class="cell"><div class="k">THIS WEEK</div><div class="v">$10.25</div></div>' +
        '<div class="cell"><div class="k">THIS MONTH</div><div class="v">$42.00</div></div>' +
        '<div class="cell"><div class="k">LAST 30D</div><div class="v">$60.13</div></div></div>',
    );
  });

  it("shows the update banner with an escaped version", () => {
    page.state.update = { version: '1.0<script>"' };
    show();
    expect(root().querySelector(".banner")?.outerHTML).toBe(
      '<div class="banner upd"><span>✦ Update 1.0&lt;script&gt;" available</span>' +
        '<a class="actlink" id="update-btn">Install &amp; restart</a></div>',
    );
    expect(root().querySelector("script")).toBeNull();
  });

  it("names at most three unpriced models but counts them all", () => {
    show({ unpriced: ["m1", "m<2>", "m3", "m4", "m5"] });
    expect(root().querySelector(".warn")?.outerHTML).toBe(
      '<div class="warn">⚠️ 5 unpriced model(s) billed as Sonnet: m1, m&lt;2&gt;, m3</div>',
    );
    show({ unpriced: [] });
    expect(root().querySelector(".warn")).toBeNull();
  });

  it("draws the toggles, the overrides link and the footer from the state", () => {
    page.state.summary = summary();
    page.state.settings = settings({ sync_remote_pricing: true });
    page.state.autostart = true;
    page.render_app();
    expect(root().querySelector("#autostart-cb")?.parentElement?.outerHTML).toBe(
      '<label class="lal"><input type="checkbox" id="autostart-cb" checked=""> Launch at login</label>',
    );
    expect(root().querySelector("#sync-cb")?.parentElement?.outerHTML).toBe(
      '<label class="lal"><input type="checkbox" id="sync-cb" checked=""> Sync prices from LiteLLM</label>',
    );
    expect(root().querySelector("#edit-prices")?.outerHTML).toBe(
      '<a class="lal lal-a" id="edit-prices">Edit custom prices…</a>',
    );
    const version = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../VERSION"), "utf8").trim();
    expect(root().querySelector(".ft")?.outerHTML).toBe(
      `<div class="ft"><span class="muted small">v${version}</span><span class="muted small">reads ~/.claude locally</span></div>`,
    );

    page.state.autostart = false;
    page.state.settings = settings({ sync_remote_pricing: false });
    page.render_app();
    expect((root().querySelector("#autostart-cb") as HTMLInputElement).checked).toBe(false);
    expect((root().querySelector("#sync-cb") as HTMLInputElement).checked).toBe(false);
  });

  const malformed: [string, Record<string, unknown>][] = [
    ["a total written as null", { week: null }],
    ["a missing month", { month: undefined }],
    ["a missing record count", { records: undefined }],
    ["a list that is null", { by_project: null }],
    ["a series that is null", { series14: null }],
    ["a model cost that is not a number", { by_model: [["m", "3"]] }],
    ["unpriced that is null", { unpriced: null }],
    ["a budget that is text", { budget: "100" }],
    ["a budget status that is null", { budget: 100, budget_status: null }],
  ];
  it.each(malformed)("leaves the previous page in place for %s", (_name, over) => {
    show();
    const before = root().innerHTML;
    page.state.summary = { ...summary(), ...over } as never;
    expect(() => page.render_app()).toThrow();
    expect(root().innerHTML).toBe(before);
  });
});
