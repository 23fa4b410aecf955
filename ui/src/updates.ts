// The update flow: one check per page load, and an install the user starts from the banner.
import { process_restart, updater_check, updater_download_and_install } from "./services";
import { state, updates } from "./state";
import { render_app } from "./view";

export async function check_for_update(): Promise<void> {
  try {
    const handle = await updater_check();
    if (handle === null) return;
    updates.pending_update = handle;
    state.update = { version: String(handle.version) };
    render_app();
  } catch {
    // No network or no manifest: simply no banner.
  }
}

export async function install_update(): Promise<void> {
  const handle = updates.pending_update;
  if (handle === null) return;
  const link = document.getElementById("update-btn");
  if (link) link.textContent = "Installing…";
  try {
    await updater_download_and_install(handle);
    await process_restart();
  } catch {
    // The handler stays on the link, so a click tries again.
    if (link) link.textContent = "Failed — retry";
  }
}
