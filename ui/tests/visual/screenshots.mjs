// Serves the built page (dist/) on 127.0.0.1 under the application's content security policy, opens it
// in headless Chromium at the popup's size with a fake command bridge, and saves screenshots of three
// states. Fails on any page error, console error, failed request or horizontal overflow; always ends
// by itself.
//   node tests/visual/screenshots.mjs OUT_DIR
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { install_fake_bridge } from "./fake-bridge.mjs";

const UI = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const DIST = join(UI, "dist");
const OUT = resolve(process.argv[2] ?? join(UI, "../build/ui-screenshots"));
const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
const WIDTH = 420;
const HEIGHT = 600;
const DEADLINE_MS = 120_000;
const STEP_MS = 15_000;
const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; base-uri 'self'";
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };

const watchdog = setTimeout(() => {
  console.error(`screenshots: gave up after ${DEADLINE_MS / 1000} s`);
  process.exit(2);
}, DEADLINE_MS);

function serve() {
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
    if (path === "/favicon.ico") {
      // The browser asks for it on its own; the page names no icon.
      res.writeHead(204).end();
      return;
    }
    const file = normalize(join(DIST, path === "/" ? "index.html" : decodeURIComponent(path)));
    let body;
    try {
      if (!file.startsWith(DIST + sep) || !statSync(file).isFile()) throw new Error("not found");
      body = readFileSync(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": CSP,
      "Cache-Control": "no-store",
    });
    res.end(body);
  });
  return new Promise((ok, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => ok(server));
  });
}

// Each state: what to do on the page before the screenshots.
const STATES = [
  {
    name: "normal-budget-warn",
    scenario: "normal",
    async steps(page) {
      await page.locator(".budget.warn").waitFor({ timeout: STEP_MS });
      await page.locator(".banner.upd").waitFor({ timeout: STEP_MS });
    },
  },
  {
    name: "edit-unpriced",
    scenario: "edit",
    async steps(page) {
      await page.locator(".budget.edit").waitFor({ timeout: STEP_MS });
      await page.locator("#openai-add").click({ timeout: STEP_MS });
      await page.locator("#openai-input").fill("sk-admin-not-valid", { timeout: STEP_MS });
      await page.locator("#openai-save").click({ timeout: STEP_MS });
      await page.locator("#openai-error", { hasText: "HTTP 401" }).waitFor({ timeout: STEP_MS });
      await page.locator("#budget-input").fill("250", { timeout: STEP_MS });
    },
  },
  {
    name: "error-page",
    scenario: "error",
    async steps(page) {
      await page.locator("#app > .warn", { hasText: "Error: " }).waitFor({ timeout: STEP_MS });
    },
  },
];

async function main() {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: run scripts/install-deps --tests`);
  if (!existsSync(join(DIST, "index.html"))) throw new Error("dist/index.html is missing: run npm run build");
  mkdirSync(OUT, { recursive: true });
  const server = await serve();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = mkdtempSync(join(tmpdir(), "meterbloom-chromium-"));
  let context;
  const failures = [];
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-quic",
        "--no-first-run",
      ],
      viewport: { width: WIDTH, height: HEIGHT },
      deviceScaleFactor: 1,
      locale: "en-US",
      timeout: STEP_MS,
    });
    for (const state of STATES) {
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(`page error: ${e.message}`));
      page.on("console", (m) => m.type() === "error" && errors.push(`console: ${m.text()}`));
      page.on("requestfailed", (r) => errors.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
      page.on("response", (r) => r.status() >= 400 && errors.push(`HTTP ${r.status()}: ${r.url()}`));
      await page.addInitScript(install_fake_bridge, state.scenario);
      try {
        await page.goto(`${origin}/`, { waitUntil: "load", timeout: STEP_MS });
        await state.steps(page);
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        if (overflow > 0) errors.push(`the page is ${overflow} px wider than the window`);
        const height = await page.evaluate(() => document.documentElement.scrollHeight);
        // The window opens at the top; the full-page shot shows what lies below the fold.
        await page.evaluate(() => window.scrollTo(0, 0));
        await page.screenshot({ path: join(OUT, `${state.name}.png`) });
        await page.screenshot({ path: join(OUT, `${state.name}-full.png`), fullPage: true });
        console.log(`screenshots: ${state.name}.png (page height ${height} px)`);
      } catch (e) {
        errors.push(`${e.message.split("\n")[0]}`);
      }
      for (const e of errors) failures.push(`${state.name}: ${e}`);
      await page.close();
    }
  } finally {
    await context?.close().catch(() => {});
    server.close();
    rmSync(profile, { recursive: true, force: true });
  }
  if (failures.length > 0) {
    console.error(`screenshots failed:\n  ${failures.join("\n  ")}`);
    process.exitCode = 1;
  } else {
    console.log(`screenshots: saved in ${OUT}`);
  }
}

main()
  .catch((e) => {
    console.error(`screenshots: ${e.message ?? e}`);
    process.exitCode = 1;
  })
  .finally(() => clearTimeout(watchdog));
