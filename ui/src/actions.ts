// What the popup's controls do. Each flow catches its own failures; what the user sees of them is
// fixed per control (a box that flips back, a line under the key field, or nothing).
import { invoke } from "./bridge";
import { error_text } from "./format";
import { trim_key } from "./key_text";
import { autostart_set } from "./services";
import { state } from "./state";
import type { Settings, Summary } from "./types";
import { refresh_all, render_app } from "./view";

export const SYNC_REFRESH_DELAY_MS = 2_500;

function field(id: string): HTMLInputElement | null {
  return document.getElementById(id) as HTMLInputElement | null;
}

/** The budget field's number, or null for an empty field or text that holds no finite number. */
export function read_budget_field(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const value = Number.parseFloat(trimmed);
  return Number.isFinite(value) ? value : null;
}

export function submit_budget(): void {
  const input = field("budget-input");
  void save_monthly_budget(read_budget_field(input?.value ?? ""));
}

export async function save_monthly_budget(value: number | null): Promise<void> {
  try {
    state.settings = await invoke<Settings>("set_monthly_budget", { budget: value });
    state.editingBudget = false;
    state.summary = await invoke<Summary>("get_summary");
    render_app();
  } catch {
    // A failed save changes nothing on screen; the next refresh shows what was stored.
  }
}

export function edit_budget(): void {
  state.editingBudget = true;
  render_app();
}

export async function toggle_autostart(box: HTMLInputElement): Promise<void> {
  const on = box.checked;
  try {
    await autostart_set(on);
    state.autostart = on;
  } catch {
    box.checked = !on;
  }
}

export async function toggle_sync(box: HTMLInputElement): Promise<void> {
  const on = box.checked;
  try {
    state.settings = await invoke<Settings>("set_sync_remote_pricing", { on });
    // Turning sync on starts a price fetch on the native side; refresh once it has had time to land.
    setTimeout(() => void refresh_all(), SYNC_REFRESH_DELAY_MS);
  } catch {
    box.checked = !on;
  }
}

export function open_overrides(): void {
  invoke("open_overrides_file").catch(() => {});
}

export function start_openai_entry(): void {
  state.editingOpenai = true;
  render_app();
}

export async function submit_openai_key(): Promise<void> {
  const key = trim_key(field("openai-input")?.value ?? "");
  if (key === "") return;
  // A render in between replaces this element; a late message then goes nowhere, as intended.
  const error_line = document.getElementById("openai-error");
  if (error_line) error_line.textContent = "Checking…";
  try {
    await invoke("set_openai_key", { key });
    state.editingOpenai = false;
    void refresh_all();
  } catch (e) {
    if (error_line) error_line.textContent = error_text(e);
  }
}

export async function remove_openai_key(): Promise<void> {
  try {
    await invoke("clear_openai_key");
    state.openaiRemoveError = null;
  } catch (e) {
    // The key is still stored (the keyring stayed locked, or refused): the refresh below draws its row
    // again, with the reason under it.
    state.openaiRemoveError = error_text(e);
  }
  void refresh_all();
}

/** The user acts on a control: a message an earlier action left on the page goes. */
export function dismiss_messages(): void {
  if (state.openaiRemoveError === null) return;
  state.openaiRemoveError = null;
  document.getElementById("openai-remove-error")?.remove();
}
