// The popup page in the real window: the summary of a fixture home as the core computes it, the budget,
// the price sync against a local price list, the OpenAI key against a local OpenAI API and the
// keyring, what the content security policy lets through, the files the page's origin serves, and
// screenshots of the normal view, the edit view and the error page. One application start: the cases
// run in order and each leaves the state the next one starts from.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { By } from "selenium-webdriver";
import { in_page, launch_app } from "../lib/app.mjs";
import { DesktopBus } from "../lib/desktop_bus.mjs";
import { CaseHome } from "../lib/home.mjs";
import { expected_page, read_page } from "../lib/page.mjs";
import { SCREENSHOTS } from "../lib/paths.mjs";
import { OPENAI_REFUSAL, OPENAI_USAGE_PATH, openai_server, price_list_server } from "../lib/servers.mjs";
import { wait_until } from "../lib/wait.mjs";
import { screenshot } from "../lib/x11.mjs";

const run = promisify(execFile);

const GOOD_KEY = "sk-admin-e2e-good";
const BAD_KEY = "sk-admin-e2e-wrong";
// The fixture's one unpriced model, priced by the list so that a sync visibly changes the summary.
// The list replaces the fixture's cached remote prices, so it prices gemini-2.5-pro again as well.
const PRICE_LIST = {
  sample_spec: { input_cost_per_token: 1, output_cost_per_token: 1 },
  "mystery-model": { input_cost_per_token: 0.000004, output_cost_per_token: 0.00002 },
  "vertex_ai/gemini-2.5-pro": { input_cost_per_token: 0.00000125, output_cost_per_token: 0.00001 },
};

describe("the popup page", () => {
  let home, app, prices, openai;

  const page = () => app.driver.executeScript(read_page);
  const click = (id) => app.driver.findElement(By.id(id)).click();
  const type_into = async (id, text) => {
    const field = await app.driver.findElement(By.id(id));
    await field.clear();
    if (text !== "") await field.sendKeys(text);
  };
  const settings_file = () => JSON.parse(home.read_data("settings.json"));

  /** Waits until the page shows what the core computes now for this home. */
  async function expect_page_matches_core(page_state) {
    let expected;
    const matches = async () => {
      const [summary, settings] = await Promise.all([home.invoke("get_summary"), home.invoke("get_settings")]);
      expected = expected_page(summary, settings, page_state);
      assert.deepEqual(await page(), expected);
      return true;
    };
    // The page may still be drawing the previous state: the last mismatch is the failure to report.
    await wait_until("the page to show the figures of get_summary", matches).catch(() => {});
    await matches();
  }

  // The window's view scrolled to the top (as it opens) or to the bottom of the page.
  async function save_screenshot(name, { bottom = false } = {}) {
    await app.driver.executeScript(`window.scrollTo(0, ${bottom ? "document.documentElement.scrollHeight" : 0})`);
    mkdirSync(SCREENSHOTS, { recursive: true });
    const file = join(SCREENSHOTS, `${name}.png`);
    await screenshot(app.window, file);
    // A window that drew nothing (or only its background) has a handful of colours; text has hundreds.
    const { stdout } = await run("convert", [file, "-format", "%k", "info:"]);
    assert.ok(Number(stdout) > 100, `${file} has only ${stdout} colours: is the page drawn?`);
  }

  before(async () => {
    prices = await price_list_server(PRICE_LIST);
    const today = Math.floor(Date.now() / 86_400_000) * 86_400;
    openai = await openai_server(GOOD_KEY, [
      {
        start_time: today,
        results: [{ model: "gpt-4o-mini", input_tokens: 2_000_000, output_tokens: 1_000_000, input_cached_tokens: 0 }],
      },
    ]);
    home = new CaseHome("page").install_fixture();
    app = await launch_app(home, { env: { MB_PRICE_LIST_URL: prices.list_url, MB_OPENAI_BASE_URL: openai.url } });
  });

  after(async () => {
    await app?.end();
    await prices?.close();
    await openai?.close();
    home?.remove();
  });

  test("shows the summary of the fixture home with the figures the core computes", async () => {
    await expect_page_matches_core({ openai: "not connected" });
    const shown = await page();
    // The fixture's records were moved to the present, so the view holds spend, a budget and a warning.
    assert.notEqual(shown.totals[3][1], "$0.00");
    assert.match(shown.unpriced, /mystery-model/);
    await save_screenshot("normal");
  });

  test("an inline script added to the page does not run; an inline style does", async () => {
    const { ok } = await in_page(app.driver, () => {
      const violation = new Promise((done) =>
        document.addEventListener("securitypolicyviolation", (e) => done(e.violatedDirective), { once: true }),
      );
      const script = document.createElement("script");
      script.textContent = "window.__inline_ran = true;";
      document.body.append(script);
      const box = document.createElement("div");
      box.setAttribute("style", "width: 123px; position: absolute");
      document.body.append(box);
      const width = getComputedStyle(box).width;
      box.remove();
      script.remove();
      // An inline script that is allowed runs as it is inserted, and no violation would ever come.
      if (window.__inline_ran === true) return { ran: true, directive: null, width };
      return violation.then((directive) => ({ ran: window.__inline_ran === true, directive, width }));
    });
    assert.equal(ok.ran, false);
    assert.match(ok.directive, /^script-src/);
    assert.equal(ok.width, "123px");
  });

  test("the page's origin serves the embedded files and answers 404 for any other path", async () => {
    const cases = [
      ["/index.html", 200],
      ["/index.html?x=1", 200],
      ["/missing.html", 404],
      ["/missing.html?/index.html", 404],
      ["/assets/missing.js", 404],
      ["/assets/", 404],
      ["/src/main.ts", 404],
    ];
    for (const [path, status] of cases) {
      const answer = await in_page(app.driver, (p) => fetch(p).then((r) => r.status), path);
      assert.deepEqual(answer, { ok: status }, path);
    }
  });

  test("a reload at an address with a fragment or a query shows the whole page", async () => {
    try {
      for (const address of ["meterbloom://app/index.html#top", "meterbloom://app/index.html?from=reload#top"]) {
        await app.driver.get(address);
        await app.driver.navigate().refresh();
        assert.equal(await app.driver.getCurrentUrl(), address);
        await expect_page_matches_core({ openai: "not connected" });
      }
    } finally {
      await app.driver.get("meterbloom://app/index.html");
    }
  });

  test("the budget is set and cleared from the budget panel", async () => {
    for (const { enter, stored } of [
      { enter: "25", stored: 25 },
      { enter: "", stored: null },
    ]) {
      await click("budget-edit");
      await wait_until("the budget field", () => page().then((p) => "edit" in p.budget));
      await type_into("budget-input", enter);
      await click("budget-save");
      await wait_until(`the budget ${stored} to be saved`, () => settings_file().monthly_budget === stored);
      await expect_page_matches_core({ openai: "not connected" });
      if (stored !== null) assert.equal((await page()).budget.line.endsWith(" / $25.00"), true);
    }
    // Cleared, the panel stays a field to enter a new budget in.
    assert.deepEqual((await page()).budget, { edit: "" });
  });

  test("a wrong OpenAI key is refused with the API's answer and nothing is stored", async () => {
    await click("openai-add");
    await type_into("openai-input", BAD_KEY);
    await click("openai-save");
    const error = await wait_until("the key's error line", async () => {
      const line = await app.driver.findElement(By.id("openai-error")).getText();
      return line !== "" && line !== "Checking…" ? line : null;
    });
    assert.equal(error, `HTTP 401 (needs an Admin key with usage.read)${JSON.stringify(OPENAI_REFUSAL)}`);
    const asked = openai.requests.at(-1);
    assert.equal(asked.authorization, `Bearer ${BAD_KEY}`);
    assert.ok(asked.url.startsWith(`${OPENAI_USAGE_PATH}?start_time=`), asked.url);
    assert.deepEqual(await home.invoke("detected_sources"), ["claude_code", "openclaw"]);
    await save_screenshot("edit");
    await save_screenshot("edit-bottom", { bottom: true });
  });

  test("a working OpenAI key is stored in the keyring, adds its usage, and is removed again", async () => {
    await type_into("openai-input", GOOD_KEY);
    await click("openai-save");
    await wait_until("OpenAI usage connected", () => page().then((p) => p.openai === "connected"));
    assert.equal(openai.requests.at(-1).authorization, `Bearer ${GOOD_KEY}`);
    assert.deepEqual(await home.invoke("detected_sources"), ["claude_code", "openclaw", "openai"]);
    await expect_page_matches_core({ openai: "connected" });
    assert.ok(JSON.parse(home.read_data("openai_usage_cache.json")).some((row) => row.input === 2_000_000));

    await click("openai-remove");
    await wait_until("the add link", () => page().then((p) => p.openai === "not connected"));
    assert.deepEqual(await home.invoke("detected_sources"), ["claude_code", "openclaw"]);
  });

  test("a key that a locked keyring keeps is not removed, and the page says why", async () => {
    const removal_note = () =>
      app.driver.executeScript(() => document.getElementById("openai-remove-error")?.textContent ?? null);
    const bus = await DesktopBus.start({ watcher: false });
    try {
      await bus.prompter_start();
      await click("openai-add");
      await type_into("openai-input", GOOD_KEY);
      await click("openai-save");
      await wait_until("OpenAI usage connected", () => page().then((p) => p.openai === "connected"));
      await bus.keyring_lock();

      // The user declines the one dialog: the key, its usage and its row stay, with the reason under it.
      await click("openai-remove");
      const reason = await wait_until("the reason under the OpenAI row", removal_note);
      assert.equal(reason, "The OpenAI key is still stored: the credential store is locked");
      assert.equal(await bus.prompts(), 1);
      assert.equal((await page()).openai, "connected");
      assert.deepEqual(await home.invoke("detected_sources"), ["claude_code", "openclaw", "openai"]);
      assert.ok(JSON.parse(home.read_data("openai_usage_cache.json")).some((row) => row.input === 2_000_000));
      await save_screenshot("remove-refused", { bottom: true });
    } finally {
      await bus.keyring_unlock();
      await bus.stop();
    }
    // Unlocked elsewhere: the next "remove" removes the key and takes the reason away.
    await click("openai-remove");
    await wait_until("the add link", () => page().then((p) => p.openai === "not connected"));
    assert.equal(await removal_note(), null);
    assert.deepEqual(await home.invoke("detected_sources"), ["claude_code", "openclaw"]);
  });

  test("turning the price sync on fetches the price list, which prices the unpriced model; off keeps it", async () => {
    const before_s = Math.floor(Date.now() / 1000);
    await click("sync-cb");
    await wait_until("the price list to be fetched", () => prices.requests.length > 0);
    await wait_until("the sync to be recorded", () => settings_file().last_pricing_sync !== null);
    const settings = settings_file();
    assert.equal(settings.sync_remote_pricing, true);
    assert.ok(settings.last_pricing_sync >= before_s, `${settings.last_pricing_sync} < ${before_s}`);
    assert.deepEqual(JSON.parse(home.read_data("pricing_remote_cache.json"))["mystery-model"], {
      input: 4,
      output: 20,
      cache_write_5m: 5,
      cache_write_1h: 5,
      cache_read: 0.4,
    });
    // The page refreshes a moment after the toggle: the note appears and the warning goes.
    await wait_until("the sync note", () => page().then((p) => p.sync_note === "· synced today"));
    await expect_page_matches_core({ openai: "not connected" });
    assert.equal((await page()).unpriced, null);

    await click("sync-cb");
    await wait_until("sync off to be saved", () => settings_file().sync_remote_pricing === false);
    await wait_until("the note to go", () => page().then((p) => p.sync_note === null));
    await expect_page_matches_core({ openai: "not connected" });
    assert.equal(prices.requests.length, 1, "turning sync off fetched again");
  });

  test("a summary the page cannot draw shows the error page", async () => {
    // An override so large that every cost of the model becomes infinite: the summary carries null
    // amounts, which the page refuses to draw.
    home.write_data("pricing_overrides.json", JSON.stringify({ "my-local-model": { input: 1e308, output: 1e308 } }));
    await app.driver.executeScript("window.dispatchEvent(new Event('focus'))"); // the page refreshes on focus
    const text = await wait_until("the error page", () =>
      app.driver.executeScript(() => {
        const shown = document.querySelector("#app > .warn")?.textContent ?? "";
        return shown.startsWith("Error: ") ? shown : null;
      }),
    );
    assert.equal(text, "Error: expected an amount, got null");
    await save_screenshot("error-page");
  });
});
