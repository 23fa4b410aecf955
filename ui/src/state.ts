import type { Settings, Summary, UpdateHandle } from "./types";

/** Everything the page draws; it lives in memory for the life of the page. */
export interface UiState {
  summary: Summary | null;
  settings: Settings | null;
  /** Source ids from detected_sources; only "openai" is consulted. */
  detected: string[];
  editingBudget: boolean;
  autostart: boolean;
  update: { version: string } | null;
  editingOpenai: boolean;
  /** Why the last "remove" left the OpenAI key stored; drawn under its row until the next action. */
  openaiRemoveError: string | null;
}

export const state: UiState = {
  summary: null,
  settings: null,
  detected: [],
  editingBudget: false,
  autostart: false,
  update: null,
  editingOpenai: false,
  openaiRemoveError: null,
};

/** The handle of the last update check that found a release; never drawn. */
export const updates: { pending_update: UpdateHandle | null } = { pending_update: null };
