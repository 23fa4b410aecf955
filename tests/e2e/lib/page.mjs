// What the popup page shows, read from the page as one plain object, and what it should show for a
// summary and settings that the core computed (meterbloom-invoke), drawn by the page's own rules.

/** Runs in the page: the figures and controls a user sees. */
export function read_page() {
  const text = (el) => (el ? el.textContent : null);
  const pair = (el, first, second) => [text(el.querySelector(first)), text(el.querySelector(second))];
  const lines = (section) =>
    section ? [...section.querySelectorAll(".line")].map((l) => pair(l, ".lname", ".lval")) : null;
  const sections = Object.fromEntries(
    [...document.querySelectorAll("#app > .sec")].map((s) => [text(s.querySelector(".k")), s]),
  );
  const budget = document.querySelector(".budget");
  const budget_input = document.getElementById("budget-input");
  return {
    records: text(document.querySelector(".hd .small")),
    totals: [...document.querySelectorAll(".grid .cell")].map((c) => pair(c, ".k", ".v")),
    budget: budget?.classList.contains("edit")
      ? { edit: budget_input.value }
      : { class: budget?.className ?? null, line: text(document.querySelector(".budgetline .lval")) },
    bars: [...document.querySelectorAll(".spark .bar")].map((b) => b.title),
    by_model: lines(sections["THIS MONTH BY MODEL"]),
    by_project: lines(sections["THIS MONTH BY PROJECT"]),
    // The budget panel carries its level as a class too ("budget warn"): the warning box is the plain one.
    unpriced: text([...document.querySelectorAll("#app > .warn")].find((el) => el.className === "warn")),
    sync: document.getElementById("sync-cb")?.checked ?? null,
    sync_note: text(document.querySelector(".syncnote")),
    openai: document.getElementById("openai-remove")
      ? "connected"
      : document.getElementById("openai-input")
        ? "entering a key"
        : document.getElementById("openai-add")
          ? "not connected"
          : null,
  };
}

const usd = (x) => `$${x.toFixed(2)}`;

/**
 * What read_page should give for `summary` and `settings`. `openai` and `editing` are the page's own
 * state (which panel it shows), not the native side's.
 */
export function expected_page(summary, settings, { openai, budget_editing = false }) {
  const b = summary.budget;
  const show_edit = b === null || b === 0 || budget_editing;
  const unpriced = summary.unpriced;
  return {
    records: `${summary.records.toLocaleString("en-US")} records`,
    totals: [
      ["TODAY", usd(summary.today)],
      ["THIS WEEK", usd(summary.week)],
      ["THIS MONTH", usd(summary.month)],
      ["LAST 30D", usd(summary.last30d)],
    ],
    budget: show_edit
      ? { edit: b !== null && b !== 0 ? String(Math.round(b)) : "" }
      : { class: `budget ${summary.budget_status}`, line: `${usd(summary.month)} / ${usd(b)}` },
    bars: summary.series14.map(usd),
    by_model: summary.by_model.map(([name, cost]) => [name, usd(cost)]),
    by_project: summary.by_project.map(([name, cost]) => [name, usd(cost)]),
    unpriced:
      unpriced.length === 0
        ? null
        : `⚠️ ${unpriced.length} unpriced model(s) billed as Sonnet: ${unpriced.slice(0, 3).join(", ")}`,
    sync: settings.sync_remote_pricing,
    sync_note: sync_note(settings),
    openai,
  };
}

function sync_note(settings) {
  if (settings.sync_remote_pricing !== true || !settings.last_pricing_sync) return null;
  const days = Math.floor((Date.now() / 1000 - settings.last_pricing_sync) / 86_400);
  return `· ${days <= 0 ? "synced today" : `synced ${days}d ago`}`;
}
