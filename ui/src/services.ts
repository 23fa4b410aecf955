// The shell's services the page uses: launch at login, the updater and process restart.
import { invoke } from "./bridge";
import type { UpdateHandle } from "./types";

export const AUTOSTART_IS_ENABLED = "plugin:autostart|is_enabled";
export const AUTOSTART_ENABLE = "plugin:autostart|enable";
export const AUTOSTART_DISABLE = "plugin:autostart|disable";
export const UPDATER_CHECK = "plugin:updater|check";
export const UPDATER_DOWNLOAD_AND_INSTALL = "plugin:updater|download_and_install";
export const PROCESS_RESTART = "plugin:process|restart";

export async function autostart_is_enabled(): Promise<boolean> {
  return (await invoke<unknown>(AUTOSTART_IS_ENABLED)) === true;
}

export async function autostart_set(on: boolean): Promise<void> {
  await invoke(on ? AUTOSTART_ENABLE : AUTOSTART_DISABLE);
}

/** Null when no newer release exists. */
export async function updater_check(): Promise<UpdateHandle | null> {
  return (await invoke<UpdateHandle | null>(UPDATER_CHECK)) ?? null;
}

/** Downloads, verifies and installs the release the handle names; no progress is asked for. */
export async function updater_download_and_install(update: UpdateHandle): Promise<void> {
  await invoke(UPDATER_DOWNLOAD_AND_INSTALL, { update });
}

export async function process_restart(): Promise<void> {
  await invoke(PROCESS_RESTART);
}
