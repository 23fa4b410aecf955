// WebKitWebDriver and its session. The driver passes its own environment to the browser it starts, so
// each launch gets a driver of its own, started with that launch's environment.
import { spawn } from "node:child_process";
import { closeSync, openSync, readFileSync, readdirSync, readlinkSync } from "node:fs";
import http from "node:http";
import { createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";
import { Builder } from "selenium-webdriver";
import { wait_until } from "./wait.mjs";

const DRIVER = "WebKitWebDriver";
const QUIT_MS = 5_000;

export function free_port() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

/** Ends a process by its id, gently first; resolves once it is gone. */
export async function end_process(pid) {
  if (!alive(pid)) return;
  process.kill(pid, "SIGTERM");
  try {
    await wait_until(`process ${pid} to end`, () => !alive(pid), { timeout: QUIT_MS });
  } catch {
    if (alive(pid)) process.kill(pid, "SIGKILL");
  }
}

/** True while the process exists and is no zombie. */
export function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^\d+ \(.*\) Z /s.test(stat);
  } catch {
    return false;
  }
}

/** The ids of a process's direct children. */
export function children(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

/** The ids of the processes started from the file at `path` (as /proc/PID/exe names it now). */
export function processes_running(path) {
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .filter((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === path && alive(Number(pid));
      } catch {
        return false; // gone meanwhile, or not ours to read
      }
    })
    .map(Number);
}

/**
 * Starts WebKitWebDriver with `env` and opens a session that launches `binary` with `args`.
 * browserName must be the name that the browser reports of itself, or the driver refuses the session.
 * Returns { driver, browser_pid, end() }; end() closes the session and stops the driver and the browser.
 */
export async function open_session({ binary, args = [], browser_name, env, log_file }) {
  const port = await free_port();
  // The file itself, not a pipe: the browser's helper processes inherit it and may outlive the driver.
  const log = openSync(log_file, "a");
  const proc = spawn(DRIVER, [`--port=${port}`], { env, stdio: ["ignore", log, log] });
  closeSync(log);
  const exited = new Promise((ok) => proc.once("exit", ok));
  const url = `http://127.0.0.1:${port}`;
  let driver;
  const end = async () => {
    const browsers = children(proc.pid);
    if (driver) {
      await Promise.race([driver.quit().catch(() => {}), sleep(QUIT_MS, undefined, { ref: false })]);
    }
    await Promise.all(browsers.map(end_process));
    await end_process(proc.pid);
    await exited;
  };
  try {
    await wait_until("WebKitWebDriver to answer", async () => {
      if (proc.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${proc.exitCode}`);
      return (await get_json(`${url}/status`)).value?.ready === true;
    });
    driver = await new Builder()
      .usingServer(url)
      // Node's default agent keeps idle sockets (and so the test process) alive for seconds.
      .usingHttpAgent(new http.Agent({ keepAlive: false }))
      .withCapabilities({ browserName: browser_name, "webkitgtk:browserOptions": { binary, args } })
      .build();
    const [browser_pid] = children(proc.pid);
    return { driver, browser_pid, end };
  } catch (e) {
    await end();
    throw new Error(`${e.message}\n--- ${log_file}:\n${read_log(log_file)}`);
  }
}

// One request on a connection of its own, closed afterwards: no idle socket keeps the run alive.
function get_json(url) {
  return new Promise((ok, fail) => {
    http
      .get(url, { agent: false }, (res) => {
        let body = "";
        res.setEncoding("utf8");
        res.on("data", (chunk) => (body += chunk));
        res.on("end", () => {
          try {
            ok(JSON.parse(body));
          } catch (e) {
            fail(e);
          }
        });
      })
      .on("error", fail);
  });
}

function read_log(file) {
  try {
    return readFileSync(file, "utf8").slice(-4000);
  } catch {
    return "(no log)";
  }
}
