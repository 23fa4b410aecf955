// The popup window on a 1920×1080 screen under a window manager: where it docks, how the window manager
// sees it, the commands the page may not call on it, and when it hides (focus loss after the launch
// grace, a close request) while the process lives on. Each group starts the application once on an
// empty home; a hidden popup has no way back without the tray, so each hide needs its own start.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { in_page, launch_app, TITLE, wait_shown } from "../lib/app.mjs";
import { CaseHome } from "../lib/home.mjs";
import { active_window, activate, geometry, open_other_window, press, properties } from "../lib/x11.mjs";

// The launch grace: a focus loss less than 3 s (2 whole seconds) after the reveal at start-up is ignored.
const GRACE_MS = 3_000;

/** Starts the application for one group; `group.app` is set before the group's tests run. */
function app_per_group(name) {
  const group = { app: null, home: null, launched_at: 0 };
  before(async () => {
    group.home = new CaseHome(name);
    group.app = await launch_app(group.home);
    // The reveal happened before the session answered: the grace ends at the latest GRACE_MS from now.
    group.launched_at = Date.now();
  });
  after(async () => {
    await group.app?.end();
    group.home?.remove();
  });
  return group;
}

describe("the popup at launch", () => {
  const group = app_per_group("window");

  test("docks at the bottom right of the screen, 420 by 600, shown and focused", async () => {
    assert.deepEqual(await geometry(group.app.window), { x: 1488, y: 424, width: 420, height: 600, viewable: true });
    assert.equal(await active_window(), group.app.window);
  });

  test("has no frame, stays above other windows and has no taskbar button", async () => {
    const props = await properties(group.app.window, [
      "_NET_WM_STATE",
      "_MOTIF_WM_HINTS",
      "_NET_WM_WINDOW_TYPE",
      "_NET_FRAME_EXTENTS",
      "WM_NAME",
    ]);
    const state = props._NET_WM_STATE.split(", ");
    assert.ok(state.includes("_NET_WM_STATE_ABOVE"), props._NET_WM_STATE);
    assert.ok(state.includes("_NET_WM_STATE_SKIP_TASKBAR"), props._NET_WM_STATE);
    // Motif hints: flags with the decorations bit (2) set, and no decorations.
    const [flags, , decorations] = props._MOTIF_WM_HINTS.split(", ").map(Number);
    assert.equal(flags & 2, 2, props._MOTIF_WM_HINTS);
    assert.equal(decorations, 0, props._MOTIF_WM_HINTS);
    // The window manager took the hint: no border, no title bar.
    assert.equal(props._NET_FRAME_EXTENTS, "0, 0, 0, 0");
    assert.equal(props._NET_WM_WINDOW_TYPE, "_NET_WM_WINDOW_TYPE_NORMAL");
    assert.equal(props.WM_NAME, `"${TITLE}"`);
  });

  test("the page may not hide, move, retitle or close it: the bridge refuses and the window stays", async () => {
    for (const command of [
      "plugin:window|hide",
      "plugin:window|set_position",
      "plugin:window|set_title",
      "plugin:window|close",
      "plugin:opener|open_path",
      "plugin:nosuch|thing",
    ]) {
      const call = (c) => window.__METERBLOOM_BRIDGE__.invoke(c, { title: "x", value: "x" });
      const answer = await in_page(group.app.driver, call, command);
      assert.deepEqual(answer, { error: `Command ${command} not allowed by ACL` }, command);
    }
    const props = await properties(group.app.window, ["WM_NAME"]);
    assert.equal(props.WM_NAME, `"${TITLE}"`);
    assert.deepEqual(await geometry(group.app.window), { x: 1488, y: 424, width: 420, height: 600, viewable: true });
  });

  test("a close request (Alt+F4) hides it and the process lives on", async () => {
    await activate(group.app.window);
    await press("alt+F4");
    await wait_shown(group.app, false);
    assert.ok(group.app.alive(), "the application ended on a close request");
    // Still answering: the page runs on in the hidden window.
    assert.equal(await group.app.driver.executeScript("return document.title"), TITLE);
  });
});

describe("the popup losing the focus after the launch grace", () => {
  const group = app_per_group("focus");
  let other;

  after(async () => other?.close());

  test("hides when another window takes the focus, and the process lives on", async () => {
    // Any focus loss before the grace is over would be forgiven (and spend the grace): wait it out.
    await sleep(Math.max(group.launched_at + GRACE_MS - Date.now(), 0));
    assert.equal((await geometry(group.app.window)).viewable, true);
    other = await open_other_window("Another application");
    await activate(other.id);
    await wait_shown(group.app, false);
    assert.equal(await active_window(), other.id);
    assert.ok(group.app.alive(), "the application ended when its window lost the focus");
  });
});

describe("the popup losing the focus within the launch grace", () => {
  const group = app_per_group("grace");
  let other;

  after(async () => other?.close());

  test("stays for the first focus loss and hides at the next", async (t) => {
    other = await open_other_window("Another application");
    await activate(other.id);
    if (Date.now() - group.launched_at >= GRACE_MS - 500) {
      t.skip("the machine took too long to open the other window within the launch grace");
      return;
    }
    // Nothing to wait for when nothing should happen: give the focus loss time to reach the application.
    await sleep(500);
    assert.equal((await geometry(group.app.window)).viewable, true, "hidden by the first focus loss");
    await activate(group.app.window);
    await activate(other.id);
    await wait_shown(group.app, false);
    assert.ok(group.app.alive());
  });
});
