// The application under test: build/meterbloom started by WebKitWebDriver on a case home (to drive its
// page) or directly (to see its exit code and its standard error), its window found on the display, and
// helpers for what a test asks of the page.
import { execFile, spawn } from "node:child_process";
import { closeSync, mkdirSync, openSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { alive, end_process, open_session } from "./driver.mjs";
import { APP, SCREENSHOTS } from "./paths.mjs";
import { wait_until } from "./wait.mjs";
import { geometry, properties, screenshot, toplevels_titled } from "./x11.mjs";

const run = promisify(execFile);

export const TITLE = "Meterbloom";
// The application's id on the session bus: the running instance owns it.
export const APP_ID = "com.meterbloom.app";
// The name the application gives the automation session; the driver compares it with browserName.
const BROWSER_NAME = "Meterbloom";
// The test build's updater endpoint unless a case names its own: a loopback port nothing listens on, so
// that no run asks the publisher's server (the check fails and the page shows no banner).
const NO_UPDATE_ENDPOINT = { MB_TEST_UPDATE_ENDPOINT: "https://127.0.0.1:1/updater/latest.json" };

/**
 * Starts the application on `home` (a CaseHome) with `env` added to its environment and `args` on its
 * command line (`program`: a copy of the executable elsewhere), opens a WebDriver session on its window
 * and waits until the page has drawn either the summary or the error page. Returns { driver, pid,
 * window, end() }.
 */
export async function launch_app(home, { env = {}, args = [], program = APP } = {}) {
  await wait_for_no_instance();
  const session = await open_session({
    binary: program,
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

/**
 * Waits until no process owns the application's id: an instance of an earlier case that has just been
 * ended may not have left the bus yet, and a start before that would be a second instance.
 */
export function wait_for_no_instance() {
  return wait_until(`${APP_ID} to be free on the session bus`, async () => {
    const { stdout } = await run("gdbus", [
      "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
      "--method", "org.freedesktop.DBus.NameHasOwner", APP_ID,
    ]);
    return stdout.trim() === "(false,)";
  });
}

/** The id of the process that owns the application's id on the session bus (the running instance), or null. */
export async function instance_pid() {
  try {
    const { stdout } = await run("gdbus", [
      "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
      "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", APP_ID,
    ]);
    return Number(stdout.match(/uint32 (\d+)/)?.[1]) || null;
  } catch {
    return null; // nobody owns it
  }
}

/**
 * Starts the application itself (no WebDriver) on `home` with `args`; its standard output and error go
 * to a file. Returns { pid, started, exited, output(), alive(), end() }: `started` is the Date.now() of
 * the start, `exited` resolves to { code, signal, ms } (ms from the start), output() reads what it wrote
 * so far.
 */
export function spawn_app(home, { env = {}, args = [], program = APP, log_name = "app.log" } = {}) {
  const log_file = join(home.root, log_name);
  const log = openSync(log_file, "a");
  const started = Date.now();
  const proc = spawn(program, args, {
    env: { ...process.env, ...NO_UPDATE_ENDPOINT, ...home.env(), ...env },
    stdio: ["ignore", log, log],
  });
  closeSync(log);
  const exited = new Promise((ok) =>
    proc.once("exit", (code, signal) => ok({ code, signal, ms: Date.now() - started })),
  );
  return {
    pid: proc.pid,
    started,
    exited,
    output: () => readFileSync(log_file, "utf8"),
    alive: () => alive(proc.pid),
    end: () => end_process(proc.pid),
  };
}

/** The popup window of the process `pid` (titled TITLE), once it exists, shown or not. */
export function window_of(pid) {
  return wait_until(`the window of process ${pid}`, async () => {
    for (const id of await toplevels_titled(TITLE)) {
      const { _NET_WM_PID } = await properties(id, ["_NET_WM_PID"]);
      if (Number(_NET_WM_PID) === pid) return id;
    }
    return null;
  });
}

/** Waits until the window is shown (true) or hidden (false). */
export function wait_shown(app, shown, options) {
  return wait_until(
    `the window to be ${shown ? "shown" : "hidden"}`,
    async () => ((await geometry(app.window)).viewable === shown ? true : null),
    options,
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

/**
 * Saves what the screen shows of the window as SCREENSHOTS/<name>.png and fails when it shows no page: a
 * window that drew nothing (or only its background) has a handful of colours, text has hundreds.
 */
export async function save_screenshot(window, name) {
  mkdirSync(SCREENSHOTS, { recursive: true });
  const file = join(SCREENSHOTS, `${name}.png`);
  // A window just shown on a busy machine may not have drawn its page yet: grab until it has.
  await wait_until(`${file} to show the page (more than 100 colours)`, async () => {
    await screenshot(window, file);
    const { stdout } = await run("convert", [file, "-format", "%k", "info:"]);
    return Number(stdout) > 100 || null;
  });
  return file;
}
