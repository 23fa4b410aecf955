// The page's frame: drawing the state, binding the controls of each drawing, and the refresh that
// runs at load, on focus and every 30 seconds while the popup has focus.
import {
  edit_budget,
  open_overrides,
  remove_openai_key,
  start_openai_entry,
  submit_budget,
  submit_openai_key,
  toggle_autostart,
  toggle_sync,
} from "./actions";
import { invoke } from "./bridge";
import { error_text, escape_html } from "./format";
import { LOADING_MARKUP, render_page } from "./render";
import { autostart_is_enabled } from "./services";
import { state } from "./state";
import type { Settings, Summary } from "./types";
import { check_for_update, install_update } from "./updates";

export const REFRESH_PERIOD_MS = 30_000;

function root(): HTMLElement {
  const el = document.getElementById("app");
  if (!el) throw new Error("the page has no #app element");
  return el;
}

/** Draws the whole page from the state in one step, then binds its controls. */
export function render_app(): void {
  if (state.summary === null) {
    root().innerHTML = LOADING_MARKUP;
    return;
  }
  const markup = render_page(); // throws on a malformed summary before the page is touched
  root().innerHTML = markup;
  bind_handlers();
}

export function show_error_page(e: unknown): void {
  root().innerHTML = `<div class="warn">Error: ${escape_html(error_text(e))}</div>`;
}

export async function refresh_all(): Promise<void> {
  try {
    const [summary, settings, detected] = await Promise.all([
      invoke<Summary>("get_summary"),
      invoke<Settings>("get_settings"),
      invoke<string[]>("detected_sources"),
    ]);
    state.summary = summary;
    state.settings = settings;
    state.detected = detected;
    try {
      state.autostart = await autostart_is_enabled();
    } catch {
      state.autostart = false;
    }
    render_app();
  } catch (e) {
    show_error_page(e);
  }
}

function on(id: string, event: string, handler: (el: HTMLElement, ev: Event) => void): void {
  const el = document.getElementById(id);
  if (el) el.addEventListener(event, (ev) => handler(el, ev));
}

function on_enter(id: string, handler: () => void): void {
  on(id, "keydown", (_el, ev) => {
    if ((ev as KeyboardEvent).key === "Enter") handler();
  });
}

/** Attaches the handlers to the controls of the current drawing; controls not drawn are skipped. */
export function bind_handlers(): void {
  on("budget-save", "click", submit_budget);
  on_enter("budget-input", submit_budget);
  on("budget-edit", "click", edit_budget);
  on("update-btn", "click", () => void install_update());
  on("autostart-cb", "change", (el) => void toggle_autostart(el as HTMLInputElement));
  on("sync-cb", "change", (el) => void toggle_sync(el as HTMLInputElement));
  on("edit-prices", "click", open_overrides);
  on("openai-add", "click", start_openai_entry);
  on("openai-remove", "click", () => void remove_openai_key());
  on("openai-save", "click", () => void submit_openai_key());
  on_enter("openai-input", () => void submit_openai_key());
}

/** Runs once, when the document has been parsed. */
export function on_page_loaded(): void {
  void refresh_all();
  void check_for_update();
  setInterval(() => {
    if (document.hasFocus()) void refresh_all();
  }, REFRESH_PERIOD_MS);
  window.addEventListener("focus", () => void refresh_all());
}
