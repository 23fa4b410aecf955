// The shell's services as a desktop sees them: the budget notification of the first tick on a
// notification daemon (python3-dbusmock's), the launch-at-login entry in the XDG autostart folder, and
// the opener, which hands the price overrides file and links to a default program of the test's own.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { By } from "selenium-webdriver";
import { APP_ID, in_page, launch_app, spawn_app, wait_for_no_instance, wait_shown } from "../lib/app.mjs";
import { DesktopBus, NotificationDaemon } from "../lib/desktop_bus.mjs";
import { CaseHome } from "../lib/home.mjs";
import { APP } from "../lib/paths.mjs";
import { wait_until } from "../lib/wait.mjs";
import { activate, press } from "../lib/x11.mjs";

const run = promisify(execFile);

/** A command of the page's bridge: { ok: answer } or { error: text }. */
function invoke(app, command, args) {
  return in_page(app.driver, (c, a) => window.__METERBLOOM_BRIDGE__.invoke(c, a), command, args ?? {});
}

/** Whole dollars as the budget notification writes them: the nearest integer, an exact tie to even. */
function whole_dollars(amount) {
  const floor = Math.floor(amount);
  const rest = amount - floor;
  if (rest !== 0.5) return String(Math.round(amount));
  return String(floor % 2 === 0 ? floor : floor + 1);
}

describe("the budget alert of the first tick", () => {
  let bus, daemon, home, app, month, budget;

  before(async () => {
    bus = await DesktopBus.start();
    daemon = await NotificationDaemon.start(bus);
    await wait_for_no_instance();
    home = new CaseHome("budget").install_fixture();
    month = (await home.invoke("get_summary")).month;
    // 75 % of the budget is spent: the first check after the start finds "warn".
    budget = Math.round((month / 0.75) * 100) / 100;
    home.write_data("settings.json", JSON.stringify({ monthly_budget: budget, sync_remote_pricing: false, last_pricing_sync: null }));
    app = spawn_app(home, { args: ["--autostarted"], env: { MB_TEST_TICK_SECONDS: "1" } });
  });
  after(async () => {
    await app?.end();
    await daemon?.stop();
    await bus?.stop();
    home?.remove();
  });

  test("raises exactly one notification, with the 70 % title and the month against the budget", async () => {
    const service = await bus.item_of(app.pid);
    const [{ sender }] = (await bus.items()).filter((item) => item.service === service);
    // Each tick announces the tooltip again: three of them have run their alert check.
    await wait_until("three ticks", async () => (await bus.signals("NewToolTip")).filter((s) => s.sender === sender).length >= 3);
    assert.deepEqual(await daemon.shown(), [
      {
        app_name: "Meterbloom",
        // The theme icon and the menu entry, both named by the application's id.
        app_icon: APP_ID,
        summary: "70% of monthly budget used",
        body: `$${whole_dollars(month)} of $${whole_dollars(budget)} this month.`,
        desktop_entry: APP_ID,
      },
    ]);
    const today = (await home.invoke("get_summary")).today;
    assert.equal((await bus.tooltip(service)).title, `Meterbloom \u2014 $${today.toFixed(2)} today`);
  });
});

describe("launch at login", () => {
  let bus, home, app, program, entry;

  before(async () => {
    bus = await DesktopBus.start();
    home = new CaseHome("autostart");
    // The entry must name the program wherever it is: here in a folder with a blank in its name.
    const folder = join(home.root, "Meter Bloom");
    mkdirSync(folder);
    program = join(folder, "meterbloom");
    copyFileSync(APP, program);
    chmodSync(program, 0o755);
    entry = join(home.config, "autostart", "meterbloom.desktop");
    app = await launch_app(home, { program });
  });
  after(async () => {
    await app?.end();
    await bus?.stop();
    home?.remove();
  });

  test("enable writes the entry for this program with --autostarted, is_enabled reads it, disable removes it", async () => {
    assert.deepEqual(await invoke(app, "plugin:autostart|is_enabled"), { ok: false });
    assert.deepEqual(await invoke(app, "plugin:autostart|enable"), { ok: null });
    const text = readFileSync(entry, "utf8");
    assert.match(text, /^\[Desktop Entry\]\n/);
    assert.equal(text.match(/^Exec=(.*)$/m)?.[1], `"${program}" --autostarted`);
    assert.equal(text.match(/^Icon=(.*)$/m)?.[1], APP_ID);
    assert.deepEqual(await invoke(app, "plugin:autostart|is_enabled"), { ok: true });

    // The desktop reads the entry as a login would: its program, with the blank, starts; as a second
    // instance it reveals the running popup.
    await activate(app.window);
    await press("alt+F4");
    await wait_shown(app, false);
    await run("gio", ["launch", entry], { env: { ...process.env, ...home.env() } });
    await wait_shown(app, true);

    // An entry the user has hidden counts as off.
    writeFileSync(entry, text + "Hidden=true\n");
    assert.deepEqual(await invoke(app, "plugin:autostart|is_enabled"), { ok: false });

    assert.deepEqual(await invoke(app, "plugin:autostart|disable"), { ok: null });
    assert.equal(existsSync(entry), false);
    assert.deepEqual(await invoke(app, "plugin:autostart|is_enabled"), { ok: false });
    assert.deepEqual(await invoke(app, "plugin:autostart|disable"), { ok: null }, "disabling twice is fine");
  });

  test("the page's box turns it on and off, and flips back when the entry cannot be written", async () => {
    const box = () => app.driver.findElement(By.id("autostart-cb"));
    const checked = async () => (await box()).isSelected();
    // The page reads the state when it loads (and when the popup takes the focus); the entry is gone by now.
    assert.equal(existsSync(entry), false);
    await app.driver.navigate().refresh();
    await wait_until("the box to show launch at login off", async () => !(await checked()));
    await (await box()).click();
    await wait_until("the entry to be written", () => existsSync(entry));
    assert.equal(await checked(), true);
    await (await box()).click();
    await wait_until("the entry to be removed", () => !existsSync(entry));
    assert.equal(await checked(), false);

    rmSync(join(home.config, "autostart"), { recursive: true, force: true });
    writeFileSync(join(home.config, "autostart"), "not a folder\n");
    try {
      await (await box()).click();
      await wait_until("the box to flip back", async () => !(await checked()));
    } finally {
      rmSync(join(home.config, "autostart"), { force: true });
    }
  });

  test("a failure answers its text and writes nothing", async () => {
    // The autostart folder cannot be made: a file stands in its place.
    rmSync(join(home.config, "autostart"), { recursive: true, force: true });
    writeFileSync(join(home.config, "autostart"), "not a folder\n");
    try {
      const answer = await invoke(app, "plugin:autostart|enable");
      assert.equal(typeof answer.error, "string", JSON.stringify(answer));
      assert.ok(answer.error.includes("autostart"), answer.error);
      assert.equal(readFileSync(join(home.config, "autostart"), "utf8"), "not a folder\n");
    } finally {
      rmSync(join(home.config, "autostart"), { force: true });
    }
  });
});

describe("the opener", () => {
  let bus, home, app, record;

  before(async () => {
    bus = await DesktopBus.start();
    home = new CaseHome("opener");
    // The desktop's default program for JSON files and for https links: a script that writes down its
    // argument, made the default by the user's mimeapps.list.
    record = join(home.root, "opened");
    const recorder = join(home.root, "record-argument");
    writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
    chmodSync(recorder, 0o755);
    const applications = join(home.env().XDG_DATA_HOME, "applications");
    mkdirSync(applications, { recursive: true });
    const handler = (name, field, type) =>
      writeFileSync(
        join(applications, name),
        `[Desktop Entry]\nType=Application\nName=${name}\nExec="${recorder}" ${field}\nMimeType=${type};\n`,
      );
    handler("meterbloom-e2e-json.desktop", "%f", "application/json");
    handler("meterbloom-e2e-https.desktop", "%u", "x-scheme-handler/https");
    writeFileSync(
      join(home.config, "mimeapps.list"),
      "[Default Applications]\napplication/json=meterbloom-e2e-json.desktop\n" +
        "x-scheme-handler/https=meterbloom-e2e-https.desktop\n",
    );
    app = await launch_app(home);
  });
  after(async () => {
    await app?.end();
    await bus?.stop();
    home?.remove();
  });

  const opened = () => (existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : []);

  test("open_overrides_file creates pricing_overrides.json and opens it with the default program for JSON", async () => {
    const file = join(home.data_dir, "pricing_overrides.json");
    assert.deepEqual(await invoke(app, "open_overrides_file"), { ok: null });
    assert.deepEqual(await wait_until("the default program to run", () => (opened().length > 0 ? opened() : null)), [file]);
    const template = readFileSync(file, "utf8");

    // An existing file is opened as it is.
    writeFileSync(file, '{"my-model": {"input": 1, "output": 2}}\n');
    assert.deepEqual(await invoke(app, "open_overrides_file"), { ok: null });
    await wait_until("the default program to run again", () => opened().length === 2);
    assert.deepEqual(opened(), [file, file]);
    assert.equal(readFileSync(file, "utf8"), '{"my-model": {"input": 1, "output": 2}}\n');
    assert.notEqual(template, "");
  });

  test("open_url opens the links its scope allows and refuses the rest, opening nothing", async () => {
    rmSync(record, { force: true });
    const url = "https://example.org/pricing?model=a%20b#top";
    assert.deepEqual(await invoke(app, "plugin:opener|open_url", { url }), { ok: null });
    await wait_until("the link to be opened", () => opened().length === 1);
    assert.deepEqual(opened(), [url]);

    for (const [args, refusal] of [
      [{ url: "file:///etc/passwd" }, "Not allowed to open url file:///etc/passwd"],
      [{ url: "javascript:alert(1)" }, "Not allowed to open url javascript:alert(1)"],
      [{ url: "https://example.org/", with: "firefox" }, "Not allowed to open url https://example.org/ with firefox"],
      [{ url: "HTTPS://example.org/" }, "Not allowed to open url HTTPS://example.org/"],
    ]) {
      assert.deepEqual(await invoke(app, "plugin:opener|open_url", args), { error: refusal }, JSON.stringify(args));
    }
    assert.deepEqual(await invoke(app, "plugin:opener|open_url", {}), {
      error: "invalid args `url` for command `open_url`: command open_url missing required key url",
    });
    assert.deepEqual(opened(), [url], "a refused link was opened");
  });
});

describe("the process service's exit", () => {
  let home, app, code_file;

  before(async () => {
    home = new CaseHome("process-exit");
    // The driver's browser is a shell that runs the program and writes down its exit code.
    code_file = join(home.root, "exit-code");
    const wrapper = join(home.root, "meterbloom-recording-exit");
    writeFileSync(wrapper, `#!/bin/sh\n'${APP}' "$@"\necho $? > '${code_file}'\n`);
    chmodSync(wrapper, 0o755);
    app = await launch_app(home, { program: wrapper });
  });
  after(async () => {
    await app?.end();
    home?.remove();
  });

  test("a code that is no 32-bit integer is refused; a good one becomes the process's exit code", async () => {
    assert.deepEqual(await invoke(app, "plugin:process|exit", { code: 1.5 }), {
      error:
        "invalid args `code` for command `exit`: invalid type: number, expected an integer from -2147483648 to 2147483647",
    });
    assert.deepEqual(await invoke(app, "plugin:process|exit", {}), {
      error: "invalid args `code` for command `exit`: command exit missing required key code",
    });
    // The call is never answered: the process ends first.
    invoke(app, "plugin:process|exit", { code: 7 }).catch(() => {});
    const code = await wait_until("the exit code", () => (existsSync(code_file) ? readFileSync(code_file, "utf8") : null));
    assert.equal(code, "7\n");
  });
});
