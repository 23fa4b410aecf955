// How the program starts: "--autostarted" (the login entry's argument) leaves the popup hidden, anything
// that only looks like it does not; a second launch ends at once and reveals the running instance's popup
// instead; and a restart through the process service comes back as the running instance.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import {
  APP_ID,
  in_page,
  launch_app,
  save_screenshot,
  spawn_app,
  wait_for_no_instance,
  wait_shown,
  window_of,
} from "../lib/app.mjs";
import { DesktopBus } from "../lib/desktop_bus.mjs";
import { end_process, alive } from "../lib/driver.mjs";
import { CaseHome } from "../lib/home.mjs";
import { wait_until } from "../lib/wait.mjs";
import { activate, geometry, press } from "../lib/x11.mjs";

// A second launch hands its command line over and ends within this time.
const SECOND_LAUNCH_MS = 1_000;
const ITEM_PREFIX = "org.kde.StatusNotifierItem-";

let bus;
before(async () => {
  bus = await DesktopBus.start();
});
after(async () => bus?.stop());

/** Starts the program on an empty home; answers { app, popup } once its tray item is registered. */
async function start(home, args) {
  await wait_for_no_instance();
  const app = spawn_app(home, { args, log_name: `app-${Date.now()}.log` });
  await bus.item_of(app.pid);
  return { app, popup: { window: await window_of(app.pid) } };
}

/** Ends the instance and waits until it has left the bus. */
async function stop(app) {
  await app.end();
  await wait_for_no_instance();
}

/** Hides the popup by a close request (which, unlike a focus loss, arms no click guard). */
async function close_popup(popup) {
  await activate(popup.window);
  await press("alt+F4");
  await wait_shown(popup, false);
}

describe("a start at login", () => {
  let home;
  before(() => {
    home = new CaseHome("autostarted");
  });
  after(() => home?.remove());

  for (const args of [["--autostarted"], ["--verbose", "--autostarted"], ["--autostarted", "--autostarted=1", "x"]]) {
    test(`${JSON.stringify(args)}: the tray item is registered and the popup stays hidden`, async () => {
      const { app, popup } = await start(home, args);
      try {
        // The setup step has returned before the item can register; nothing reveals the popup later.
        await sleep(500);
        assert.equal((await geometry(popup.window)).viewable, false);
        assert.ok(app.alive());
      } finally {
        await stop(app);
      }
    });
  }

  for (const near_miss of ["--Autostarted", "-autostarted", "--autostarted=1", "autostarted", "--autostarted "]) {
    test(`"${near_miss}" is no start at login: the popup is shown`, async () => {
      const { app, popup } = await start(home, [near_miss]);
      try {
        await wait_shown(popup, true);
      } finally {
        await stop(app);
      }
    });
  }
});

describe("a second launch", () => {
  let home, first;

  before(async () => {
    home = new CaseHome("second-launch");
    first = await start(home, ["--autostarted"]);
  });
  after(async () => {
    if (first) await stop(first.app);
    home?.remove();
  });

  for (const args of [[], ["--autostarted"]]) {
    test(`${JSON.stringify(args)}: ends with code 0 within a second and the running instance reveals its popup`, async () => {
      if ((await geometry(first.popup.window)).viewable) await close_popup(first.popup);
      const second = spawn_app(home, { args, log_name: `second-${args.length}.log` });
      const { code, signal, ms } = await second.exited;
      assert.deepEqual({ code, signal }, { code: 0, signal: null });
      assert.ok(ms < SECOND_LAUNCH_MS, `the second launch took ${ms} ms`);
      await wait_shown(first.popup, true);
      if (args.length === 0) await save_screenshot(first.popup.window, "second-launch");

      // Nothing of its own: no item, no window, nothing said.
      assert.equal(second.output(), "");
      const items = await bus.items();
      assert.deepEqual(
        items.map((item) => item.pid),
        [first.app.pid],
      );
      assert.ok((await bus.registrations()).every((r) => r.pid !== second.pid));
      assert.deepEqual(await bus.names(ITEM_PREFIX), [items[0].service]);
      assert.equal(await bus.pid(APP_ID), first.app.pid);
      assert.ok(first.app.alive());
    });
  }
});

describe("a restart through the process service", () => {
  let home, app, restarted_pid;

  before(async () => {
    home = new CaseHome("restart");
    app = await launch_app(home);
    await bus.item_of(app.pid);
  });
  after(async () => {
    await app?.end();
    if (restarted_pid) await end_process(restarted_pid);
    home?.remove();
  });

  test("comes back as the running instance with its tray item, and a later launch reveals it", async () => {
    const old_pid = app.pid;
    // The page's call never returns: the process ends once the new one has started.
    in_page(app.driver, () => window.__METERBLOOM_BRIDGE__.invoke("plugin:process|restart")).catch(() => {});
    await wait_until("the old process to end", () => !alive(old_pid));
    restarted_pid = await wait_until("a new process to own the application's id", async () => {
      const pid = await bus.pid(APP_ID);
      return pid !== null && pid !== old_pid ? pid : null;
    });
    const service = await bus.item_of(restarted_pid);
    await wait_until("the old item to leave the tray host", async () =>
      (await bus.items()).every((item) => item.pid === restarted_pid),
    );
    assert.deepEqual(await bus.names(ITEM_PREFIX), [service]);

    // Started as before (no "--autostarted"): the popup is shown.
    const popup = { window: await window_of(restarted_pid) };
    await wait_shown(popup, true);
    await close_popup(popup);

    const second = spawn_app(home, { log_name: "after-restart.log" });
    const { code } = await second.exited;
    assert.equal(code, 0);
    await wait_shown(popup, true);
    assert.equal(await bus.pid(APP_ID), restarted_pid);
    assert.ok(alive(restarted_pid));
    await save_screenshot(popup.window, "restarted-then-second-launch");
  });
});
