// The popup window on a 1920×1080 screen under a window manager: where it docks, also when a start at
// login revealed it later, how the window manager sees it, the commands the page may not call on it, and
// when it hides (focus loss after the launch grace, a close request) while the process lives on. Each group starts the application once on an
// empty home; a hidden popup has no way back without the tray, so each hide needs its own start.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";
import { APP_ID, in_page, launch_app, save_screenshot, spawn_app, TITLE, wait_shown } from "../lib/app.mjs";
import { DesktopBus } from "../lib/desktop_bus.mjs";
import { CaseHome } from "../lib/home.mjs";
import { REPO } from "../lib/paths.mjs";
import { active_window, activate, geometry, open_other_window, press, properties } from "../lib/x11.mjs";

const run = promisify(execFile);

// The launch grace: a focus loss less than 3 s (2 whole seconds) after the reveal at start-up is ignored.
const GRACE_MS = 3_000;
// A left click on the tray icon within 300 ms of a hide by focus loss does nothing.
const CLICK_GUARD_MS = 300;
// Where a 420 × 600 popup docks on the 1920 × 1080 screen.
const DOCKED = { x: 1488, y: 424, width: 420, height: 600, viewable: true };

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

  test("has no frame, stays above other windows, has no taskbar button and cannot be resized", async () => {
    const props = await properties(group.app.window, [
      "_NET_WM_STATE",
      "_MOTIF_WM_HINTS",
      "_NET_WM_WINDOW_TYPE",
      "_NET_FRAME_EXTENTS",
      "_NET_WM_ALLOWED_ACTIONS",
      "WM_NAME",
      "WM_CLASS",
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
    // Its size hints fix it at 420 by 600: the window manager offers no resize.
    const actions = props._NET_WM_ALLOWED_ACTIONS.split(", ");
    assert.ok(actions.includes("_NET_WM_ACTION_MOVE"), props._NET_WM_ALLOWED_ACTIONS);
    assert.ok(!actions.includes("_NET_WM_ACTION_RESIZE"), props._NET_WM_ALLOWED_ACTIONS);
    assert.equal(props.WM_NAME, `"${TITLE}"`);
    // Its class names the menu entry's window class, so a desktop ties the window to that entry and its icon.
    const entry = readFileSync(join(REPO, "packaging", `${APP_ID}.desktop`), "utf8");
    const wm_class = entry.match(/^StartupWMClass=(.*)$/m)?.[1];
    assert.equal(props.WM_CLASS.split(", ")[1], `"${wm_class}"`, props.WM_CLASS);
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

/** Bytes of a rectangle of a PNG file: red, green, blue for each pixel, row by row. */
async function rgb_of(file, { x, y, width, height }) {
  const crop = `${width}x${height}+${x}+${y}`;
  return (await run("convert", [file, "-crop", crop, "+repage", "-depth", "8", "rgb:-"], { encoding: "buffer" }))
    .stdout;
}

describe("the popup of a start at login, revealed later", () => {
  let bus, home, app, service;

  before(async () => {
    bus = await DesktopBus.start();
    // A month of records: the page is taller than the window and scrolls.
    home = new CaseHome("login-reveal").install_fixture();
    // Hidden from the start: the page loads and lays out in a window that was never shown.
    app = await launch_app(home, { args: ["--autostarted"] });
    service = await bus.item_of(app.pid);
  });
  after(async () => {
    await app?.end();
    await bus?.stop();
    home?.remove();
  });

  /** Hides the popup by a close request, then waits out the tray's click guard. */
  async function close_popup() {
    await activate(app.window);
    await press("alt+F4");
    await wait_shown(app, false);
    await sleep(CLICK_GUARD_MS);
  }

  /**
   * The popup is 420 × 600 at the bottom right, the page's viewport is the whole window, unscrolled, and
   * a screenshot shows the page's header at the top: plain background above it, its text beside it.
   */
  async function assert_docked_with_page(name) {
    assert.deepEqual(await geometry(app.window), DOCKED);
    const page = await app.driver.executeScript(`
      const header = document.querySelector("#app > .hd").getBoundingClientRect();
      const rgb = getComputedStyle(document.body).backgroundColor.match(/\\d+/g).map(Number);
      return { width: innerWidth, height: innerHeight, scrolled: scrollY,
               header: { top: Math.round(header.top), bottom: Math.round(header.bottom), right: Math.round(header.right) },
               background: rgb };`);
    assert.deepEqual(
      { width: page.width, height: page.height, scrolled: page.scrolled },
      { width: 420, height: 600, scrolled: 0 },
    );
    const file = await save_screenshot(app.window, name);
    // Above the header, as wide as it is (the scroll bar lies beyond), only the background; the web view
    // draws one odd pixel in the top left corner.
    const above = await rgb_of(file, { x: 0, y: 0, width: page.header.right, height: page.header.top });
    const [r, g, b] = page.background;
    let other = 0;
    for (let i = 0; i < above.length; i += 3) if (above[i] !== r || above[i + 1] !== g || above[i + 2] !== b) other += 1;
    assert.ok(other <= 1, `${file}: ${other} pixels above the header are not the page's background`);
    const band = await rgb_of(file, { x: 0, y: page.header.top, width: page.header.right, height: page.header.bottom - page.header.top });
    let text = 0;
    for (let i = 0; i < band.length; i += 3) if (Math.min(band[i], band[i + 1], band[i + 2]) > 180) text += 1;
    assert.ok(text > 50, `${file}: only ${text} light pixels of text in the header's band`);
  }

  test("the first reveal, a left click on the tray icon, docks it at 420 by 600 with the page from its header down", async () => {
    assert.equal((await geometry(app.window)).viewable, false);
    await bus.activate(service);
    await wait_shown(app, true);
    await assert_docked_with_page("login-start-first-reveal");
  });

  test("it keeps that size through hides and reveals from the tray, the menu and a second launch", async () => {
    for (const round of [1, 2, 3]) {
      await close_popup();
      await bus.activate(service);
      await wait_shown(app, true);
      assert.deepEqual(await geometry(app.window), DOCKED, `tray reveal ${round}`);
    }
    await close_popup();
    await bus.menu_click(service, "Open");
    await wait_shown(app, true);
    assert.deepEqual(await geometry(app.window), DOCKED, "Open");

    await close_popup();
    const second = spawn_app(home, { log_name: "second-launch.log" });
    assert.equal((await second.exited).code, 0);
    await wait_shown(app, true);
    await assert_docked_with_page("login-start-second-launch");
  });
});
