// The desktop around the application on the private session bus: a tray host's StatusNotifierWatcher and
// a bus client (desktop_bus.py, on Debian's python3 with GLib's bindings), and python3-dbusmock's
// notification daemon. What a tray host and a notification daemon would see of the application.
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { end_process } from "./driver.mjs";
import { wait_until } from "./wait.mjs";

const PYTHON = "/usr/bin/python3";
const HELPER = join(dirname(fileURLToPath(import.meta.url)), "desktop_bus.py");

export const ITEM_INTERFACE = "org.kde.StatusNotifierItem";
export const ITEM_PATH = "/StatusNotifierItem";
export const MENU_INTERFACE = "com.canonical.dbusmenu";
export const MENU_PATH = "/MenuBar";
export const APP_ID = "com.meterbloom.app";
const NOTIFICATIONS = "org.freedesktop.Notifications";
const NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";

export class DesktopBus {
  /** Starts the helper; with `watcher` it owns org.kde.StatusNotifierWatcher before it answers. */
  static async start({ watcher = true } = {}) {
    const bus = new DesktopBus(spawn(PYTHON, [HELPER, ...(watcher ? ["--watcher"] : [])], { stdio: ["pipe", "pipe", "inherit"] }));
    await bus.#ready;
    return bus;
  }

  #proc;
  #next = 1;
  #waiting = new Map();
  #ready;

  constructor(proc) {
    this.#proc = proc;
    let ready;
    this.#ready = new Promise((ok, fail) => {
      ready = ok;
      proc.once("exit", (code) => fail(new Error(`desktop_bus.py ended with ${code}`)));
    });
    createInterface({ input: proc.stdout }).on("line", (line) => {
      const answer = JSON.parse(line);
      if (answer.id === 0) return ready();
      const waiter = this.#waiting.get(answer.id);
      this.#waiting.delete(answer.id);
      if ("error" in answer) waiter?.fail(new Error(answer.error));
      else waiter?.ok(answer.ok);
    });
    proc.once("exit", () => {
      for (const waiter of this.#waiting.values()) waiter.fail(new Error("desktop_bus.py ended"));
      this.#waiting.clear();
    });
  }

  request(op, fields = {}) {
    const id = this.#next++;
    return new Promise((ok, fail) => {
      this.#waiting.set(id, { ok, fail });
      this.#proc.stdin.write(JSON.stringify({ id, op, ...fields }) + "\n");
    });
  }

  watcher_start() {
    return this.request("watcher_start");
  }
  watcher_stop() {
    return this.request("watcher_stop");
  }
  /** The items registered with the watcher now: [{service, sender, pid}]. */
  items() {
    return this.request("items");
  }
  /** Every registration so far, in order. */
  registrations() {
    return this.request("registrations");
  }
  owner(name) {
    return this.request("owner", { name });
  }
  pid(name) {
    return this.request("pid", { name });
  }
  names(prefix) {
    return this.request("names", { prefix });
  }
  signals(member) {
    return this.request("signals", { member });
  }
  get(dest, path, iface, property) {
    return this.request("get", { dest, path, interface: iface, property });
  }
  call(dest, path, iface, method, signature, args) {
    return this.request("call", { dest, path, interface: iface, method, signature, args });
  }

  /** Stands in for the keyring's prompter as a user who declines every unlock dialog. */
  prompter_start() {
    return this.request("prompter_start");
  }
  /** The unlock dialogs the keyring began so far. */
  prompts() {
    return this.request("prompts");
  }
  keyring_lock() {
    return this.request("keyring_lock");
  }
  /** Unlocks the keyring with its password, as the user would elsewhere; shows no dialog. */
  keyring_unlock() {
    return this.request("keyring_unlock");
  }

  /** Waits until the process `pid` has exactly one item registered, and answers its bus name. */
  async item_of(pid) {
    return wait_until(`a tray item of process ${pid} registered with the watcher`, async () => {
      const mine = (await this.items()).filter((item) => item.pid === pid);
      return mine.length === 1 ? mine[0].service : null;
    });
  }

  /** The tray item's tooltip title (the text a host shows). */
  async tooltip(service) {
    const [icon_name, pixmaps, title, description] = await this.get(service, ITEM_PATH, ITEM_INTERFACE, "ToolTip");
    return { icon_name, pixmaps, title, description };
  }

  /** A left click as a tray host reports it. */
  activate(service) {
    return this.call(service, ITEM_PATH, ITEM_INTERFACE, "Activate", "(ii)", [1800, 1050]);
  }

  /** The menu's items as [{id, label}], in order. */
  async menu(service) {
    const [, [, , children]] = await this.call(service, MENU_PATH, MENU_INTERFACE, "GetLayout", "(iias)", [0, -1, []]);
    return children.map(([id, props]) => ({ id, label: props.label }));
  }

  /** A click on the menu item with the label, as a tray host sends it. */
  async menu_click(service, label) {
    const item = (await this.menu(service)).find((entry) => entry.label === label);
    if (!item) throw new Error(`no menu item "${label}"`);
    return this.call(service, MENU_PATH, MENU_INTERFACE, "Event", "(isvu)", [item.id, "clicked", { variant: "i", value: 0 }, 0]);
  }

  /** Waits until no process holds the application's id (a previous instance has left the bus). */
  wait_for_no_instance() {
    return wait_until(`${APP_ID} to be free on the bus`, async () => (await this.owner(APP_ID)) === null);
  }

  async stop() {
    this.#proc.stdin.end();
    await end_process(this.#proc.pid);
  }
}

/** python3-dbusmock's notification daemon, which records every Notify call. */
export class NotificationDaemon {
  static async start(bus) {
    const proc = spawn(PYTHON, ["-m", "dbusmock", "--session", "--logfile", "/dev/null", "--template", "notification_daemon"], {
      stdio: "ignore",
    });
    const daemon = new NotificationDaemon(proc, bus);
    await wait_until("the mock notification daemon on the bus", async () => (await bus.owner(NOTIFICATIONS)) !== null);
    return daemon;
  }

  #proc;
  #bus;

  constructor(proc, bus) {
    this.#proc = proc;
    this.#bus = bus;
  }

  /** The notifications shown so far: [{app_name, app_icon, summary, body, desktop_entry}]. */
  async shown() {
    const [calls] = await this.#bus.call(NOTIFICATIONS, NOTIFICATIONS_PATH, "org.freedesktop.DBus.Mock", "GetMethodCalls", "(s)", ["Notify"]);
    return calls.map(([, args]) => ({
      app_name: args[0],
      app_icon: args[2],
      summary: args[3],
      body: args[4],
      desktop_entry: args[6]["desktop-entry"],
    }));
  }

  async stop() {
    await end_process(this.#proc.pid);
  }
}
