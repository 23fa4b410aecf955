// Markup of the popup. Every function builds text from its input and the state; render_app (app.ts)
// puts the whole page in place in one step. A malformed summary makes these throw before anything is drawn.
import { escape_html, format_count, format_usd } from "./format";
import { state } from "./state";
import type { Amount, Summary } from "./types";

const DAY_SECONDS = 86_400;
const STALE_AFTER_DAYS = 14;
const SPARK_HEIGHT_PX = 36;
const SPARK_MIN_HEIGHT_PX = 2;
const UNPRICED_SHOWN = 3;

export const LOADING_MARKUP = '<div class="loading">Loading…</div>';

function need_list<T>(value: T[], what: string): T[] {
  if (!Array.isArray(value)) throw new TypeError(`${what} is not a list`);
  return value;
}

export function render_amount_list(items: Amount[]): string {
  if (need_list(items, "amount list").length === 0) return '<div class="muted small">No data yet.</div>';
  return items
    .map(
      ([name, amount]) =>
        `<div class="line"><span class="lname">${escape_html(name)}</span>` +
        `<span class="lval">${format_usd(amount)}</span></div>`,
    )
    .join("");
}

export function render_spark_bars(values: number[]): string {
  const top = Math.max(...need_list(values, "series"), 0.01);
  const last = values.length - 1;
  const bars = values.map((v, i) => {
    const title = format_usd(v);
    const height = Math.max(SPARK_MIN_HEIGHT_PX, (v / top) * SPARK_HEIGHT_PX);
    const cls = i === last ? "bar today" : "bar";
    return `<div class="${cls}" style="height:${height}px" title="${title}"></div>`;
  });
  return `<div class="spark">${bars.join("")}</div>`;
}

function render_budget_edit(b: number | null): string {
  const value = b !== null && b !== 0 ? String(Math.round(b)) : "";
  return (
    '<div class="budget edit"><div class="budgetlabel k">MONTHLY BUDGET (USD)</div>' +
    '<div class="fieldrow"><input id="budget-input" class="textfield" type="number" inputmode="decimal" ' +
    `min="0" placeholder="e.g. 200" value="${value}">` +
    '<button id="budget-save" class="btn">Set</button></div></div>'
  );
}

export function render_budget_panel(): string {
  const summary = state.summary as Summary;
  const b = summary.budget;
  if (b !== null && typeof b !== "number") throw new TypeError("budget is not a number");
  if (b === null || b === 0 || state.editingBudget) return render_budget_edit(b);

  const month = summary.month;
  const p = b > 0 ? (month / b) * 100 : 0;
  const rest = b - month;
  const used = `${Math.round(p)}% used`;
  const status = rest >= 0 ? `${format_usd(rest)} left · ${used}` : `${format_usd(-rest)} over · ${used}`;
  return (
    `<div class="budget ${escape_html(summary.budget_status)}">` +
    '<div class="budgetline"><span class="k">MONTHLY BUDGET</span>' +
    `<span class="lval">${format_usd(month)} / ${format_usd(b)}</span></div>` +
    `<div class="budgetbar"><div style="width:${Math.min(p, 100)}%"></div></div>` +
    `<div class="budgetsub small"><span>${status}</span><a class="actlink" id="budget-edit">edit</a></div>` +
    "</div>"
  );
}

/** A note after the sync toggle on how long ago prices were synchronised; empty when sync is off. */
export function render_sync_note(): string {
  const settings = state.settings;
  if (!settings || settings.sync_remote_pricing !== true) return "";
  const last = settings.last_pricing_sync;
  if (typeof last !== "number" || last === 0) return "";
  const days = Math.floor((Date.now() / 1000 - last) / DAY_SECONDS);
  const label = days <= 0 ? "synced today" : `synced ${days}d ago`;
  const cls = days > STALE_AFTER_DAYS ? "syncnote stale" : "syncnote";
  return ` <span class="${cls}">· ${label}</span>`;
}

export function render_openai_panel(): string {
  const removal = state.openaiRemoveError;
  const note = removal === null ? "" : `<div id="openai-remove-error" class="fielderror small">${escape_html(removal)}</div>`;
  return render_openai_row() + note;
}

function render_openai_row(): string {
  if (state.detected.includes("openai")) {
    return '<div class="lal"><span>OpenAI usage connected</span><a class="actlink" id="openai-remove">remove</a></div>';
  }
  if (state.editingOpenai) {
    return (
      '<div class="fieldrow" style="margin-top:9px"><input id="openai-input" class="textfield" type="password" ' +
      'autocomplete="off" placeholder="OpenAI Admin key (usage.read)">' +
      '<button id="openai-save" class="btn">Add</button></div>' +
      '<div id="openai-error" class="fielderror small"></div>'
    );
  }
  return '<a class="lal lal-a" id="openai-add">+ Add OpenAI usage</a>';
}

function render_total(label: string, amount: number, big = false): string {
  return `<div class="cell"><div class="k">${label}</div><div class="${big ? "v big" : "v"}">${format_usd(amount)}</div></div>`;
}

function render_section(label: string, body: string): string {
  return `<div class="sec"><div class="k">${label}</div>${body}</div>`;
}

function render_unpriced(unpriced: string[]): string {
  if (need_list(unpriced, "unpriced").length === 0) return "";
  const shown = unpriced.slice(0, UNPRICED_SHOWN).map(escape_html).join(", ");
  return `<div class="warn">⚠️ ${unpriced.length} unpriced model(s) billed as Sonnet: ${shown}</div>`;
}

/** The whole page for the current state; the caller makes sure a summary is there. */
export function render_page(): string {
  const s = state.summary as Summary;
  const update = state.update
    ? `<div class="banner upd"><span>✦ Update ${escape_html(state.update.version)} available</span>` +
      '<a class="actlink" id="update-btn">Install &amp; restart</a></div>'
    : "";
  const checked = (on: boolean) => (on ? " checked" : "");
  return [
    `<div class="hd"><b>Meterbloom</b><span class="muted small">${format_count(s.records)} records</span></div>`,
    update,
    '<div class="grid">' +
      render_total("TODAY", s.today, true) +
      render_total("THIS WEEK", s.week) +
      render_total("THIS MONTH", s.month) +
      render_total("LAST 30D", s.last30d) +
      "</div>",
    render_budget_panel(),
    render_section("LAST 14 DAYS", render_spark_bars(s.series14)),
    render_section("THIS MONTH BY MODEL", render_amount_list(s.by_model)),
    render_section("THIS MONTH BY PROJECT", render_amount_list(s.by_project)),
    render_unpriced(s.unpriced),
    `<label class="lal"><input type="checkbox" id="autostart-cb"${checked(state.autostart)}> Launch at login</label>`,
    `<label class="lal"><input type="checkbox" id="sync-cb"${checked(state.settings?.sync_remote_pricing === true)}>` +
      ` Sync prices from LiteLLM${render_sync_note()}</label>`,
    '<a class="lal lal-a" id="edit-prices">Edit custom prices…</a>',
    render_openai_panel(),
    `<div class="ft"><span class="muted small">v${__APP_VERSION__}</span>` +
      '<span class="muted small">reads ~/.claude locally</span></div>',
  ].join("");
}
