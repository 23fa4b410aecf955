// The application under test: build/meterbloom started by WebKitWebDriver on a case home, its window
// found on the display, and helpers for what a test asks of the page.
import { join } from "node:path";
import { alive, open_session } from "./driver.mjs";
import { APP } from "./paths.mjs";
import { wait_until } from "./wait.mjs";
import { geometry, toplevels_titled } from "./x11.mjs";

export const TITLE = "Meterbloom";
// The name the application gives the automation session; the driver compares it with browserName.
const BROWSER_NAME = "Meterbloom";
// The test build's updater endpoint unless a case names its own: a loopback port nothing listens on, so
// that no run asks the publisher's server (the check fails and the page shows no banner).
const NO_UPDATE_ENDPOINT = { MB_TEST_UPDATE_ENDPOINT: "https://127.0.0.1:1/updater/latest.json" };

/**
 * Starts the application (`binary`, build/meterbloom unless named) on `home` (a CaseHome) with `env`
 * added to its environment and `args` on its command line, opens a WebDriver session on its window and
 * waits until the page has drawn either the summary or the error page. Returns { driver, pid, window,
 * end() }.
 */
export async function launch_app(home, { env = {}, args = [], binary = APP } = {}) {
  const session = await open_session({
    binary,
    args,
    browser_name: BROWSER_NAME,
    env: { ...process.env, ...NO_UPDATE_ENDPOINT, ...home.env(), ...env },
    log_file: join(home.root, "driver.log"),
  });
  const app = {
    driver: session.driver,
    pid: session.browser_pid,
    window: 0,
    end: session.end,
    alive: () => alive(session.browser_pid),
  };
  try {
    await wait_until("the page to draw the summary or the error page", () =>
      app.driver.executeScript("return document.querySelector('#app > .hd, #app > .warn') !== null"),
    );
    app.window = await wait_until(`one window titled "${TITLE}"`, async () => {
      const ids = await toplevels_titled(TITLE);
      return ids.length === 1 ? ids[0] : null;
    });
  } catch (e) {
    await app.end();
    throw e;
  }
  return app;
}

/** Waits until the window is shown (true) or hidden (false). */
export function wait_shown(app, shown) {
  return wait_until(`the window to be ${shown ? "shown" : "hidden"}`, async () =>
    (await geometry(app.window)).viewable === shown ? true : null,
  );
}

/** Runs `fn(...args)` in the page and waits for its promise: { ok: value } or { error: text }. */
export function in_page(driver, fn, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     Promise.resolve()
       .then(() => (${fn})(...Array.from(arguments).slice(0, -1)))
       .then((ok) => done({ ok }), (e) => done({ error: e instanceof Error ? e.message : String(e) }));`,
    ...args,
  );
}
