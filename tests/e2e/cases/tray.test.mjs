// The tray icon as a tray host sees it on the session bus (a StatusNotifierWatcher of the test's own):
// the item registered at start with today's spend in its tooltip and the application's icon at the sizes
// panels draw, the left click and its guard after a hide, the menu "Open" and "Exit", and an application
// that starts before any tray host. The application runs by itself here (no WebDriver), so its exit code and its standard
// error are the test's to read.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";
import { save_screenshot, spawn_app, wait_for_no_instance, wait_shown, window_of } from "../lib/app.mjs";
import { DesktopBus, ITEM_INTERFACE, ITEM_PATH } from "../lib/desktop_bus.mjs";
import { CaseHome } from "../lib/home.mjs";
import { REPO } from "../lib/paths.mjs";
import { wait_until } from "../lib/wait.mjs";
import { activate, active_window, geometry, open_other_window } from "../lib/x11.mjs";

const run = promisify(execFile);

// The launch grace (a focus loss less than 3 s after the reveal at start is forgiven) and the guard
// after a hide by focus loss (a left click within 300 ms does nothing).
const GRACE_MS = 3_000;
const CLICK_GUARD_MS = 300;
// Where a 420 × 600 popup docks on the 1920 × 1080 screen.
const DOCKED = { x: 1488, y: 424, width: 420, height: 600, viewable: true };
const NO_TRAY_HOST =
  "Meterbloom: no system tray on this desktop (nothing owns org.kde.StatusNotifierWatcher); the tray icon " +
  "appears once a tray starts";

const usd = (amount) => `$${amount.toFixed(2)}`;

// The sizes of the icon the item offers: the 16 × 16 default window icon and the sizes panels draw.
const ICON_SIDES = [16, 22, 24, 32, 48, 64];

/** An icon file as a StatusNotifierItem pixmap carries it: ARGB, alpha first, row by row. */
async function icon_argb(side) {
  const { stdout } = await run("convert", [join(REPO, "icons", `${side}x${side}.png`), "-depth", "8", "rgba:-"], {
    encoding: "buffer",
  });
  const argb = [];
  for (let i = 0; i < stdout.length; i += 4) argb.push(stdout[i + 3], stdout[i], stdout[i + 1], stdout[i + 2]);
  return argb;
}

/** A price list that takes every request and never answers: a price synchronisation stays in flight. */
async function silent_price_list() {
  const requests = [];
  const server = createServer((req) => requests.push(req.url));
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return {
    url: `http://127.0.0.1:${server.address().port}/model_prices_and_context_window.json`,
    requests,
    close() {
      server.closeAllConnections();
      return new Promise((ok) => server.close(ok));
    },
  };
}

describe("the tray icon of a start without arguments", () => {
  let bus, home, app, prices, other, today;
  const popup = { window: 0 };

  before(async () => {
    bus = await DesktopBus.start();
    await wait_for_no_instance();
    prices = await silent_price_list();
    home = new CaseHome("tray").install_fixture();
    // A synchronisation at start: its thread waits on the silent price list until the process ends.
    home.write_data("settings.json", JSON.stringify({ ...JSON.parse(home.read_data("settings.json")), sync_remote_pricing: true }));
    today = (await home.invoke("get_summary")).today;
    // Open before the start, so that a focus loss can follow the launch reveal within its grace.
    other = await open_other_window("Another application");
    app = spawn_app(home, { env: { MB_PRICE_LIST_URL: prices.url } });
    popup.window = await window_of(app.pid);
  });
  after(async () => {
    await other?.close();
    await app?.end();
    await prices?.close();
    await bus?.stop();
    home?.remove();
  });

  test("shows the popup at the bottom right, focused, and forgives one focus loss within the launch grace", async (t) => {
    await wait_shown(popup, true);
    assert.deepEqual(await geometry(popup.window), DOCKED);
    await wait_until("the popup to take the focus", async () => (await active_window()) === popup.window);

    await activate(other.id);
    // The reveal came after the start: this is the longest the focus loss can have come after it.
    const since_start = Date.now() - app.started;
    t.diagnostic(`the focus loss came at most ${since_start} ms after the reveal`);
    if (since_start >= GRACE_MS - 300) {
      t.skip(`the focus loss came ${since_start} ms after the start, maybe after the launch grace`);
      return;
    }
    await sleep(500);
    assert.equal((await geometry(popup.window)).viewable, true, "hidden by the first focus loss after the start");
    await save_screenshot(popup.window, "tray-start");
    // The grace is spent: the next focus loss hides it.
    await activate(popup.window);
    await activate(other.id);
    await wait_shown(popup, false);
  });

  test("registers one item with the tray host, with today's spend in its tooltip and the application's icon", async () => {
    const service = await bus.item_of(app.pid);
    assert.match(service, new RegExp(`^org\\.kde\\.StatusNotifierItem-${app.pid}-\\d+$`));
    const tooltip = await bus.tooltip(service);
    assert.equal(tooltip.title, `Meterbloom \u2014 ${usd(today)} today`);
    assert.equal(tooltip.description, "");

    // Every size of the icon, so that the panel draws the one that fits instead of scaling up 16 pixels.
    const pixmaps = await bus.get(service, ITEM_PATH, ITEM_INTERFACE, "IconPixmap");
    assert.deepEqual(
      pixmaps.map(([width, height]) => [width, height]),
      ICON_SIDES.map((side) => [side, side]),
    );
    for (const [i, side] of ICON_SIDES.entries()) assert.deepEqual(pixmaps[i][2], await icon_argb(side), `${side}x${side}`);

    const property = (name) => bus.get(service, ITEM_PATH, ITEM_INTERFACE, name);
    assert.equal(await property("Id"), "com.meterbloom.app");
    assert.equal(await property("Title"), "");
    assert.equal(await property("Status"), "Active");
    // The host opens the menu on a right click and reports a left click as Activate.
    assert.equal(await property("ItemIsMenu"), false);
    assert.equal(await property("Menu"), "/MenuBar");
    assert.deepEqual((await bus.menu(service)).map((item) => item.label), ["Open", "Exit"]);
  });

  test("a left click (Activate) while hidden docks and focuses the popup again", async () => {
    const service = await bus.item_of(app.pid);
    if ((await geometry(popup.window)).viewable) {
      await activate(other.id);
      await wait_shown(popup, false);
    }
    await sleep(CLICK_GUARD_MS);
    await bus.activate(service);
    await wait_shown(popup, true);
    assert.deepEqual(await geometry(popup.window), DOCKED);
    await wait_until("the popup to take the focus", async () => (await active_window()) === popup.window);
    await save_screenshot(popup.window, "tray-left-click");
  });

  test("a left click right after a hide by focus loss does nothing; Open from the menu reveals even then", async (t) => {
    const service = await bus.item_of(app.pid);
    // A click on the icon takes the focus from the popup first: the popup hides, then the click arrives.
    const hide_then = async (action) => {
      await activate(other.id);
      await wait_shown(popup, false, { interval: 10 });
      const hidden_at = Date.now();
      await action();
      return Date.now() - hidden_at;
    };

    const click_ms = await hide_then(() => bus.activate(service));
    if (click_ms >= CLICK_GUARD_MS - 100) {
      t.skip(`the click came ${click_ms} ms after the hide, too late to test the guard`);
      return;
    }
    await sleep(500);
    assert.equal((await geometry(popup.window)).viewable, false, "a click within 300 ms of the hide revealed it");

    // Shown again (well after the guard), then the same race with "Open".
    await bus.activate(service);
    await wait_shown(popup, true);
    await wait_until("the popup to take the focus", async () => (await active_window()) === popup.window);
    const open_ms = await hide_then(() => bus.menu_click(service, "Open"));
    assert.ok(open_ms < CLICK_GUARD_MS, `Open came ${open_ms} ms after the hide`);
    await wait_shown(popup, true);
    assert.deepEqual(await geometry(popup.window), DOCKED);
  });

  test("the host's other requests (menu, secondary click, scroll) reveal nothing", async () => {
    const service = await bus.item_of(app.pid);
    await activate(other.id);
    await wait_shown(popup, false);
    await sleep(CLICK_GUARD_MS);
    await bus.call(service, ITEM_PATH, ITEM_INTERFACE, "ContextMenu", "(ii)", [1800, 1050]);
    await bus.call(service, ITEM_PATH, ITEM_INTERFACE, "SecondaryActivate", "(ii)", [1800, 1050]);
    await bus.call(service, ITEM_PATH, ITEM_INTERFACE, "Scroll", "(is)", [120, "vertical"]);
    await sleep(500);
    assert.equal((await geometry(popup.window)).viewable, false);
    assert.ok(app.alive());
  });

  test("Exit from the menu ends the process at once with code 0 while a price synchronisation is in flight", async () => {
    const service = await bus.item_of(app.pid);
    assert.ok(prices.requests.length >= 1, "the start-up synchronisation never asked for the price list");
    const clicked = Date.now();
    // The process may end before the menu's reply is sent: a tray host does not wait for it either.
    await bus.menu_click(service, "Exit").catch((e) => {
      if (!e.message.includes("NoReply")) throw e;
    });
    const { code, signal } = await app.exited;
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
    assert.ok(Date.now() - clicked < 2_000, `the process took ${Date.now() - clicked} ms to end`);
    await wait_until("the item to leave the tray host", async () => (await bus.items()).length === 0);
  });
});

describe("a start before any tray host", () => {
  let bus, home, app;

  before(async () => {
    bus = await DesktopBus.start({ watcher: false });
    await wait_for_no_instance();
    home = new CaseHome("no-tray");
    app = spawn_app(home);
  });
  after(async () => {
    await app?.end();
    await bus?.stop();
    home?.remove();
  });

  test("runs on, says once that there is no tray host, and registers with a host that comes later or restarts", async () => {
    const popup = { window: await window_of(app.pid) };
    await wait_shown(popup, true);
    await wait_until("the note that there is no tray host", () => app.output().includes(NO_TRAY_HOST));

    await bus.watcher_start();
    await bus.item_of(app.pid);
    await bus.watcher_stop();
    await bus.watcher_start();
    await wait_until("the item to register again", async () => (await bus.registrations()).length === 2);
    const registrations = await bus.registrations();
    assert.deepEqual(
      registrations.map((r) => r.pid),
      [app.pid, app.pid],
    );
    assert.equal(registrations[0].service, registrations[1].service);
    assert.ok(app.alive());
    assert.equal(app.output().split(NO_TRAY_HOST).length - 1, 1, app.output());
  });
});
