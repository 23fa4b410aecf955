// Load, refresh, the 30-second timer, focus, and the error page.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, load_page, normal_bridge, root, settings, settle, summary } from "./support";

type Page = Awaited<ReturnType<typeof load_page>>;
let page: Page;
let window_listeners: [string, EventListenerOrEventListenerObject, boolean | EventListenerOptions | undefined][];

beforeEach(async () => {
  vi.useFakeTimers();
  page = await load_page();
  // The window outlives each test's fresh modules: drop what on_page_loaded attaches to it.
  window_listeners = [];
  const add = window.addEventListener.bind(window);
  vi.spyOn(window, "addEventListener").mockImplementation(
    (type: string, listener: EventListenerOrEventListenerObject, options?: boolean | AddEventListenerOptions) => {
      window_listeners.push([type, listener, options]);
      add(type, listener, options);
    },
  );
});
afterEach(() => {
  for (const [type, listener, options] of window_listeners) window.removeEventListener(type, listener, options);
  vi.clearAllTimers();
  vi.useRealTimers();
});

const REFRESH = ["get_summary", "get_settings", "detected_sources", "plugin:autostart|is_enabled"];

describe("refresh_all", () => {
  it("sends the three commands at once, then reads launch at login, then draws", async () => {
    const bridge = normal_bridge(summary({ records: 7 }), settings({ sync_remote_pricing: true })).install();
    bridge.on("plugin:autostart|is_enabled", () => true);
    const held = bridge.hold("get_summary");
    void page.refresh_all();
    expect(bridge.names()).toEqual(["get_summary", "get_settings", "detected_sources"]);
    expect(bridge.calls.every((c) => Object.keys(c.args).length === 0)).toBe(true);
    await settle();
    expect(bridge.count("plugin:autostart|is_enabled")).toBe(0); // waits for all three
    expect(root().textContent).toBe("Loading usage…");

    held.resolve(summary({ records: 7 }));
    await settle();
    expect(bridge.names()).toEqual(REFRESH);
    expect(root().querySelector(".hd span")?.textContent).toBe("7 records");
    expect(page.state.autostart).toBe(true);
    expect(page.state.detected).toEqual(["claude_code"]);
    expect((root().querySelector("#autostart-cb") as HTMLInputElement).checked).toBe(true);
    expect((root().querySelector("#sync-cb") as HTMLInputElement).checked).toBe(true);
  });

  it("shows the failure's text escaped, keeps the state, and recovers on the next success", async () => {
    const bridge = normal_bridge(summary({ records: 5 })).install();
    await page.refresh_all();
    const good = page.state.summary;

    bridge.fail("get_settings", "cannot read <settings> & more");
    bridge.on("get_summary", () => summary({ records: 99 }));
    await page.refresh_all();
    expect(root().innerHTML).toBe('<div class="warn">Error: cannot read &lt;settings&gt; &amp; more</div>');
    expect(root().textContent).toBe("Error: cannot read <settings> & more");
    expect(page.state.summary).toBe(good); // all or nothing
    expect(bridge.count("plugin:autostart|is_enabled")).toBe(1); // not asked after a failure

    bridge.on("get_settings", () => settings());
    await page.refresh_all();
    expect(root().querySelector(".hd span")?.textContent).toBe("99 records");
  });

  it("shows an unticked box when launch at login cannot be read, and the page otherwise", async () => {
    const bridge = normal_bridge().install();
    bridge.on("plugin:autostart|is_enabled", () => true);
    await page.refresh_all();
    expect(page.state.autostart).toBe(true);
    bridge.fail("plugin:autostart|is_enabled", "no autostart entry");
    await page.refresh_all();
    expect(page.state.autostart).toBe(false);
    expect((root().querySelector("#autostart-cb") as HTMLInputElement).checked).toBe(false);
    expect(root().querySelector(".grid")).not.toBeNull();
  });

  it("shows the error page when the answer cannot be drawn, and keeps the new data", async () => {
    const bad = { ...summary(), today: null };
    normal_bridge(bad as never).install();
    await page.refresh_all();
    expect(root().firstElementChild?.className).toBe("warn");
    expect(root().textContent).toMatch(/^Error: .+/);
    expect(page.state.summary).toBe(bad);
  });

  it("shows the error page when there is no bridge at all", async () => {
    delete window.__METERBLOOM_BRIDGE__;
    await page.refresh_all();
    expect(root().textContent).toBe("Error: command bridge not available");
  });
});

describe("on_page_loaded", () => {
  it("refreshes, checks for an update once, and refreshes every 30 s only while focused", async () => {
    const bridge = normal_bridge().install();
    const focused = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    page.on_page_loaded();
    await settle();
    expect(bridge.count("get_summary")).toBe(1);
    expect(bridge.count("plugin:updater|check")).toBe(1);

    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.count("get_summary")).toBe(1); // no focus, no traffic

    focused.mockReturnValue(true);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(bridge.count("get_summary")).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.count("get_summary")).toBe(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.count("get_summary")).toBe(4);
    expect(bridge.count("plugin:updater|check")).toBe(1);
  });

  it("refreshes whenever the window gains focus", async () => {
    const bridge = normal_bridge().install();
    page.on_page_loaded();
    await settle();
    window.dispatchEvent(new FocusEvent("focus"));
    window.dispatchEvent(new FocusEvent("focus"));
    await settle();
    expect(bridge.count("get_summary")).toBe(3);
    expect(root().querySelector(".grid")).not.toBeNull();

    // Focus moving inside the page is not the window gaining focus: typing must not be wiped.
    (document.getElementById("budget-input") as HTMLInputElement).focus();
    await settle();
    expect(bridge.count("get_summary")).toBe(3);
  });

  it("loses a half-typed budget to a timer refresh while focused", async () => {
    normal_bridge().install();
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    page.on_page_loaded();
    await settle();
    (document.getElementById("budget-input") as HTMLInputElement).value = "12";
    await vi.advanceTimersByTimeAsync(30_000);
    expect((document.getElementById("budget-input") as HTMLInputElement).value).toBe("");
  });

  it("is started by the page's script when the document has been parsed", async () => {
    const bridge = normal_bridge().install();
    await import("../src/main");
    expect(bridge.count("get_summary")).toBe(0);
    document.dispatchEvent(new Event("DOMContentLoaded"));
    await settle();
    expect(bridge.names()).toContain("get_summary");
    expect(bridge.names()).toContain("plugin:updater|check");
  });
});

describe("overlapping refreshes", () => {
  it("draw in the order their answers arrive", async () => {
    const bridge = new FakeBridge({
      get_settings: () => settings(),
      detected_sources: () => [],
      "plugin:autostart|is_enabled": () => false,
    }).install();
    const held = bridge.hold("get_summary");
    void page.refresh_all();
    void page.refresh_all();
    held.resolve(summary({ records: 2 }));
    held.resolve(summary({ records: 1 }));
    await settle();
    expect(root().querySelector(".hd span")?.textContent).toBe("1 records");
  });
});
