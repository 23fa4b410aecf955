// The update check at load and the install from the banner.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, el, load_page, normal_bridge, root, settle, summary } from "./support";

type Page = Awaited<ReturnType<typeof load_page>>;
let page: Page;

beforeEach(async () => {
  vi.useFakeTimers();
  page = await load_page();
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

const HANDLE = { version: "0.7.0", id: 3, date: "2026-05-01" };

describe("check_for_update", () => {
  it("draws the banner when a release is found and keeps the handle", async () => {
    const bridge = normal_bridge().install();
    bridge.on("plugin:updater|check", () => HANDLE);
    await page.refresh_all();
    await page.check_for_update();
    expect(bridge.calls.filter((c) => c.command === "plugin:updater|check")).toEqual([
      { command: "plugin:updater|check", args: {} },
    ]);
    expect(page.updates.pending_update).toEqual(HANDLE);
    expect(page.state.update).toEqual({ version: "0.7.0" });
    expect(root().querySelector(".banner span")?.textContent).toBe("✦ Update 0.7.0 available");
    expect(el("update-btn").textContent).toBe("Install & restart");
  });

  it.each([
    ["no release", () => null],
    [
      "a failed check",
      () => {
        throw "manifest unreachable";
      },
    ],
  ])("shows nothing for %s", async (_name, answer) => {
    const bridge = normal_bridge().install();
    bridge.on("plugin:updater|check", answer);
    await page.refresh_all();
    const before = root().innerHTML;
    await page.check_for_update();
    expect(root().innerHTML).toBe(before);
    expect(page.state.update).toBeNull();
    expect(page.updates.pending_update).toBeNull();
  });

  it("shows Loading… when found before the first refresh, then the banner with the full page", async () => {
    const bridge = normal_bridge().install();
    bridge.on("plugin:updater|check", () => HANDLE);
    const held = bridge.hold("get_summary");
    page.on_page_loaded();
    await settle();
    expect(root().innerHTML).toBe('<div class="loading">Loading…</div>');
    held.resolve(summary());
    await settle();
    expect(root().querySelector(".banner.upd")).not.toBeNull();
    expect(root().querySelector(".grid")).not.toBeNull();
  });

  it("replaces an error page with Loading… when found while no refresh has succeeded", async () => {
    const bridge = normal_bridge().install();
    bridge.fail("get_summary", "boom");
    bridge.on("plugin:updater|check", () => HANDLE);
    await page.refresh_all();
    expect(root().textContent).toBe("Error: boom");
    await page.check_for_update();
    expect(root().textContent).toBe("Loading…");
  });
});

describe("install_update", () => {
  async function banner() {
    const bridge = normal_bridge().install();
    bridge.on("plugin:updater|check", () => HANDLE);
    await page.refresh_all();
    await page.check_for_update();
    bridge.calls.length = 0;
    return bridge;
  }

  it("does nothing without a pending update", async () => {
    const bridge = normal_bridge().install();
    await page.install_update();
    expect(bridge.calls).toEqual([]);
  });

  it("shows Installing…, hands the handle back, then restarts", async () => {
    const bridge = await banner();
    const install = bridge.hold("plugin:updater|download_and_install");
    bridge.on("plugin:process|restart", () => null);
    click("update-btn");
    await settle();
    expect(el("update-btn").textContent).toBe("Installing…");
    expect(bridge.calls).toEqual([{ command: "plugin:updater|download_and_install", args: { update: HANDLE } }]);
    install.resolve(null);
    await settle();
    expect(bridge.names()).toEqual(["plugin:updater|download_and_install", "plugin:process|restart"]);
  });

  it.each([
    ["the download and install", "plugin:updater|download_and_install", ["plugin:updater|download_and_install"]],
    ["the restart", "plugin:process|restart", ["plugin:updater|download_and_install", "plugin:process|restart"]],
  ])("reads Failed — retry when %s fails, and a click tries again", async (_name, failing, sent) => {
    const bridge = await banner();
    bridge.on("plugin:updater|download_and_install", () => null);
    bridge.on("plugin:process|restart", () => null);
    bridge.fail(failing, "signature does not verify");
    click("update-btn");
    await settle();
    expect(bridge.names()).toEqual(sent);
    expect(el("update-btn").textContent).toBe("Failed — retry");
    expect(page.updates.pending_update).toEqual(HANDLE);

    bridge.on(failing, () => null);
    bridge.calls.length = 0;
    click("update-btn");
    await settle();
    expect(bridge.names()).toEqual(["plugin:updater|download_and_install", "plugin:process|restart"]);
    expect(bridge.calls[0]?.args).toEqual({ update: HANDLE });
  });

  it("writes a late failure to the old link after a render, so the fresh link still reads Install", async () => {
    const bridge = await banner();
    const install = bridge.hold("plugin:updater|download_and_install");
    click("update-btn");
    await settle();
    await page.refresh_all();
    install.reject("network down");
    await settle();
    expect(el("update-btn").textContent).toBe("Install & restart");
  });
});
