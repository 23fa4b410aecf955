// The page's drawing and its refresh: the entry points every handler calls after it changed the state.
// The handlers import this module, never the other way round; the controls of each drawing are bound
// by the function the frame (app.ts) registers here.
import { invoke } from "./bridge";
import { error_text, escape_html } from "./format";
import { LOADING_MARKUP, render_page } from "./render";
import { autostart_is_enabled } from "./services";
import { state } from "./state";
import type { Settings, Summary } from "./types";

let bind_controls: () => void = () => {};

/** Sets what attaches the handlers to the controls of each drawing; the frame calls it as it loads. */
export function set_control_binder(bind: () => void): void {
  bind_controls = bind;
}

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
  bind_controls();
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
