// The page's frame: binding the controls of each drawing, and the refresh that runs at load, on focus
// and every 30 seconds while the popup has focus. Drawing and refreshing live in view.ts.
import {
  dismiss_messages,
  edit_budget,
  open_overrides,
  remove_openai_key,
  start_openai_entry,
  submit_budget,
  submit_openai_key,
  toggle_autostart,
  toggle_sync,
} from "./actions";
import { check_for_update, install_update } from "./updates";
import { refresh_all, set_control_binder } from "./view";

export const REFRESH_PERIOD_MS = 30_000;

function listen(id: string, event: string, handler: (el: HTMLElement, ev: Event) => void): void {
  const el = document.getElementById(id);
  if (el) el.addEventListener(event, (ev) => handler(el, ev));
}

// Every action starts by taking away what the previous one left to read.
function on(id: string, event: string, handler: (el: HTMLElement, ev: Event) => void): void {
  listen(id, event, (el, ev) => {
    dismiss_messages();
    handler(el, ev);
  });
}

function on_enter(id: string, handler: () => void): void {
  listen(id, "keydown", (_el, ev) => {
    if ((ev as KeyboardEvent).key !== "Enter") return;
    dismiss_messages();
    handler();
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

// Every drawing, whoever asks for it, gets its controls bound.
set_control_binder(bind_handlers);

/** Runs once, when the document has been parsed. */
export function on_page_loaded(): void {
  void refresh_all();
  void check_for_update();
  setInterval(() => {
    if (document.hasFocus()) void refresh_all();
  }, REFRESH_PERIOD_MS);
  window.addEventListener("focus", () => void refresh_all());
}
