// What each control does: budget, launch at login, price sync, overrides, OpenAI key.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  FakeBridge,
  click,
  el,
  load_page,
  normal_bridge,
  press_enter,
  root,
  settings,
  settle,
  summary,
  toggle,
  type_into,
} from "./support";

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

/** A page drawn once from a normal refresh. */
async function shown(bridge: FakeBridge): Promise<FakeBridge> {
  bridge.install();
  await page.refresh_all();
  bridge.calls.length = 0;
  return bridge;
}

/** A bridge whose budget commands behave like the native side's. */
function budget_bridge(initial: number | null): FakeBridge {
  let budget = initial;
  const bridge = normal_bridge();
  bridge.on("get_summary", () =>
    summary({ budget, month: 60, budget_status: budget === null ? "none" : 60 / budget >= 0.7 ? "warn" : "ok" }),
  );
  bridge.on("set_monthly_budget", (args) => {
    const v = args.budget as number | null;
    budget = typeof v === "number" && v > 0 ? v : null;
    return settings({ monthly_budget: budget });
  });
  return bridge;
}

describe("read_budget_field", () => {
  const cases: [string, number | null][] = [
    ["", null],
    ["   ", null],
    [" 120 ", 120],
    ["0", 0],
    ["-3", -3],
    ["12.5", 12.5],
    ["1e3", 1000],
    ["42abc", 42], // the leading number
    ["abc", null],
    ["Infinity", null],
  ];
  it.each(cases)("%j → %s", (text, value) => {
    expect(page.read_budget_field(text)).toBe(value);
  });
});

describe("budget", () => {
  it("saves 120 after edit, leaves edit mode and shows the fresh summary", async () => {
    const bridge = await shown(budget_bridge(100));
    expect(root().querySelector(".budget")?.className).toBe("budget ok");
    click("budget-edit");
    expect(page.state.editingBudget).toBe(true);
    expect(el<HTMLInputElement>("budget-input").value).toBe("100");
    expect(bridge.calls).toEqual([]); // the edit link only redraws
    await page.refresh_all();
    expect(root().querySelector(".budget")?.className).toBe("budget edit"); // edit mode has no cancel
    bridge.calls.length = 0;

    type_into("budget-input", "120");
    click("budget-save");
    await settle();
    expect(bridge.calls).toEqual([
      { command: "set_monthly_budget", args: { budget: 120 } },
      { command: "get_summary", args: {} },
    ]);
    expect(page.state.editingBudget).toBe(false);
    expect(page.state.settings?.monthly_budget).toBe(120);
    expect(root().querySelector(".budget .lval")?.textContent).toBe("$60.00 / $120.00");
    expect(root().querySelector(".budgetsub span")?.textContent).toBe("$60.00 left · 50% used");
  });

  const clearing: [string, string, number | null][] = [
    ["an empty field", "", null],
    ["zero", "0", 0],
    ["a negative number", "-3", -3],
  ];
  it.each(clearing)("clears the budget with %s and stays in edit mode with an empty field", async (_n, text, sent) => {
    const bridge = await shown(budget_bridge(100));
    click("budget-edit");
    type_into("budget-input", text);
    click("budget-save");
    await settle();
    expect(bridge.calls[0]).toEqual({ command: "set_monthly_budget", args: { budget: sent } });
    expect(root().querySelector(".budget")?.className).toBe("budget edit");
    expect(el<HTMLInputElement>("budget-input").value).toBe("");
  });

  it("does on Enter in the field what Set does, and nothing on other keys", async () => {
    const bridge = await shown(budget_bridge(null));
    type_into("budget-input", "75");
    el("budget-input").dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    await settle();
    expect(bridge.calls).toEqual([]);
    press_enter("budget-input");
    await settle();
    expect(bridge.calls[0]).toEqual({ command: "set_monthly_budget", args: { budget: 75 } });
    expect(root().querySelector(".budget")?.className).toBe("budget warn");
  });

  it("changes nothing on screen when saving fails", async () => {
    const bridge = await shown(budget_bridge(null));
    bridge.fail("set_monthly_budget", "invalid args");
    type_into("budget-input", "50");
    const before = root().innerHTML;
    click("budget-save");
    await settle();
    expect(root().innerHTML).toBe(before);
    expect(bridge.count("get_summary")).toBe(0);
    expect(el<HTMLInputElement>("budget-input").value).toBe("50"); // not redrawn
  });

  it("keeps the new settings but the old screen when the summary after saving fails", async () => {
    const bridge = await shown(budget_bridge(100));
    click("budget-edit");
    bridge.fail("get_summary", "busy");
    type_into("budget-input", "150");
    click("budget-save");
    await settle();
    expect(page.state.settings?.monthly_budget).toBe(150);
    expect(page.state.editingBudget).toBe(false);
    expect(root().querySelector(".budget")?.className).toBe("budget edit");
  });
});

describe("launch-at-login box", () => {
  const cases: { start: boolean; command: string }[] = [
    { start: false, command: "plugin:autostart|enable" },
    { start: true, command: "plugin:autostart|disable" },
  ];

  it.each(cases)("from $start calls $command and keeps the new state", async ({ start, command }) => {
    const bridge = normal_bridge();
    bridge.on("plugin:autostart|is_enabled", () => start);
    await shown(bridge);
    bridge.on(command, () => null);
    const before = root().querySelector(".grid");
    toggle("autostart-cb");
    await settle();
    expect(bridge.calls).toEqual([{ command, args: {} }]);
    expect(page.state.autostart).toBe(!start);
    expect(el<HTMLInputElement>("autostart-cb").checked).toBe(!start);
    expect(root().querySelector(".grid")).toBe(before); // no render
  });

  it.each(cases)("from $start flips back when $command fails", async ({ start, command }) => {
    const bridge = normal_bridge();
    bridge.on("plugin:autostart|is_enabled", () => start);
    await shown(bridge);
    bridge.fail(command, "cannot write the autostart entry");
    toggle("autostart-cb");
    await settle();
    expect(page.state.autostart).toBe(start);
    expect(el<HTMLInputElement>("autostart-cb").checked).toBe(start);
  });
});

describe("price-sync box", () => {
  it.each([true, false])("sends on = %s and refreshes once 2,500 ms later", async (on) => {
    const bridge = await shown(normal_bridge(summary(), settings({ sync_remote_pricing: !on })));
    const saved = settings({ sync_remote_pricing: on, last_pricing_sync: on ? null : 1 });
    bridge.on("set_sync_remote_pricing", () => saved);
    toggle("sync-cb");
    await settle();
    expect(bridge.calls).toEqual([{ command: "set_sync_remote_pricing", args: { on } }]);
    expect(page.state.settings).toBe(saved);

    await vi.advanceTimersByTimeAsync(2_499);
    expect(bridge.count("get_summary")).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.count("get_summary")).toBe(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.count("get_summary")).toBe(1);
  });

  it("shows the sync note after the delayed refresh, and drops it when turned off", async () => {
    vi.setSystemTime(Date.UTC(2026, 0, 20));
    const synced = settings({ sync_remote_pricing: true, last_pricing_sync: Date.UTC(2026, 0, 19, 12) / 1000 });
    const bridge = await shown(normal_bridge(summary(), settings()));
    bridge.on("set_sync_remote_pricing", () => settings({ sync_remote_pricing: true }));
    bridge.on("get_settings", () => synced);
    toggle("sync-cb");
    await settle();
    expect(root().querySelector(".syncnote")).toBeNull(); // no render yet
    await vi.advanceTimersByTimeAsync(2_500);
    expect(root().querySelector(".syncnote")?.textContent).toBe("· synced today");

    bridge.on("set_sync_remote_pricing", () => settings());
    bridge.on("get_settings", () => settings());
    toggle("sync-cb");
    await vi.advanceTimersByTimeAsync(2_500);
    expect(root().querySelector(".syncnote")).toBeNull();
  });

  it("flips back and keeps the settings when saving fails, with no refresh", async () => {
    const bridge = await shown(normal_bridge(summary(), settings({ sync_remote_pricing: false })));
    const before = page.state.settings;
    bridge.fail("set_sync_remote_pricing", "invalid args");
    toggle("sync-cb");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(el<HTMLInputElement>("sync-cb").checked).toBe(false);
    expect(page.state.settings).toBe(before);
    expect(bridge.count("get_summary")).toBe(0);
  });
});

describe("custom prices link", () => {
  it.each([null, "no config dir"])("opens the overrides file and shows nothing (failure %s)", async (failure) => {
    const bridge = await shown(normal_bridge());
    if (failure) bridge.fail("open_overrides_file", failure);
    else bridge.on("open_overrides_file", () => null);
    const before = root().innerHTML;
    click("edit-prices");
    await settle();
    expect(bridge.calls).toEqual([{ command: "open_overrides_file", args: {} }]);
    expect(root().innerHTML).toBe(before);
  });
});

describe("OpenAI key", () => {
  async function entry_row(): Promise<FakeBridge> {
    const bridge = await shown(normal_bridge());
    click("openai-add");
    expect(page.state.editingOpenai).toBe(true);
    expect(bridge.calls).toEqual([]);
    return bridge;
  }

  // Blank as the native side counts it: Unicode White_Space only (U+0085 and U+3000 included).
  it.each(["", "  \t ", "\u0085", "\u3000\u2028\u00a0 \u1680"])(
    "does nothing with a blank key %j: no call, no Checking…",
    async (text) => {
      const bridge = await entry_row();
      type_into("openai-input", text);
      click("openai-save");
      press_enter("openai-input");
      await settle();
      expect(bridge.calls).toEqual([]);
      expect(el("openai-error").textContent).toBe("");
    },
  );

  it.each([
    ["\u0085 sk-admin-x\u3000", "sk-admin-x"],
    ["\ufeffsk-admin\ufeff", "\ufeffsk-admin\ufeff"], // U+FEFF is no white space to the native side
  ])("sends the key %j trimmed as the native side trims it: %j", async (text, key) => {
    const bridge = await entry_row();
    bridge.hold("set_openai_key");
    type_into("openai-input", text);
    click("openai-save");
    await settle();
    expect(bridge.calls).toEqual([{ command: "set_openai_key", args: { key } }]);
    expect(el("openai-error").textContent).toBe("Checking…");
  });

  it("shows Checking… then the native side's error under the field, keeping the row and the key", async () => {
    const bridge = await entry_row();
    const held = bridge.hold("set_openai_key");
    type_into("openai-input", "  sk-admin-bad ");
    click("openai-save");
    await settle();
    expect(bridge.calls).toEqual([{ command: "set_openai_key", args: { key: "sk-admin-bad" } }]);
    expect(el("openai-error").textContent).toBe("Checking…");

    held.reject('HTTP 401 (needs an Admin key with usage.read): {"error": "<bad key>"}');
    await settle();
    expect(el("openai-error").textContent).toBe('HTTP 401 (needs an Admin key with usage.read): {"error": "<bad key>"}');
    expect(el("openai-error").children).toHaveLength(0); // text, not markup
    expect(page.state.editingOpenai).toBe(true);
    expect(el<HTMLInputElement>("openai-input").value).toBe("  sk-admin-bad ");
    expect(bridge.count("get_summary")).toBe(0);
  });

  it("closes the row and refreshes into the connected row on success (Enter works like Add)", async () => {
    const bridge = await entry_row();
    bridge.on("set_openai_key", () => 42);
    bridge.on("detected_sources", () => ["claude_code", "openai"]);
    type_into("openai-input", "sk-admin-good");
    press_enter("openai-input");
    await settle();
    expect(bridge.names()).toEqual([
      "set_openai_key",
      "get_summary",
      "get_settings",
      "detected_sources",
      "plugin:autostart|is_enabled",
    ]);
    expect(page.state.editingOpenai).toBe(false);
    expect(root().querySelector("#openai-remove")).not.toBeNull();
    expect(root().querySelector("#openai-input")).toBeNull();
  });

  it("loses a late error when a refresh has redrawn the row meanwhile", async () => {
    const bridge = await entry_row();
    const held = bridge.hold("set_openai_key");
    type_into("openai-input", "sk-admin");
    click("openai-save");
    await page.refresh_all();
    held.reject("HTTP 500");
    await settle();
    expect(el("openai-error").textContent).toBe("");
    expect(el<HTMLInputElement>("openai-input").value).toBe("");
  });

  it("remove clears the key and refreshes to the add link", async () => {
    const bridge = normal_bridge();
    bridge.on("detected_sources", () => ["openai"]);
    await shown(bridge);
    const held = bridge.hold("clear_openai_key");
    bridge.on("detected_sources", () => []);
    click("openai-remove");
    await settle();
    expect(bridge.names()).toEqual(["clear_openai_key"]); // the refresh waits for the answer
    held.resolve(null);
    await settle();
    expect(bridge.names().slice(1, 4)).toEqual(["get_summary", "get_settings", "detected_sources"]);
    expect(root().querySelector("#openai-add")?.textContent).toBe("+ Add OpenAI usage");
    expect(root().querySelector("#openai-remove-error")).toBeNull();
  });

  it("a key that stays stored keeps its row, with the reason under it until the next action", async () => {
    const bridge = normal_bridge();
    bridge.on("detected_sources", () => ["openai"]);
    await shown(bridge);
    const reason = "The OpenAI key is still stored: the <keyring> is locked";
    bridge.on("clear_openai_key", () => {
      throw reason;
    });
    click("openai-remove");
    await settle();
    expect(bridge.names().slice(0, 4)).toEqual(["clear_openai_key", "get_summary", "get_settings", "detected_sources"]);
    expect(root().querySelector("#openai-remove")).not.toBeNull();
    expect(el("openai-remove-error").textContent).toBe(reason);
    expect(el("openai-remove-error").children).toHaveLength(0); // text, not markup

    // Later refreshes draw it again; the next action takes it away.
    await page.refresh_all();
    expect(el("openai-remove-error").textContent).toBe(reason);
    click("edit-prices");
    expect(root().querySelector("#openai-remove-error")).toBeNull();
    await page.refresh_all();
    expect(root().querySelector("#openai-remove-error")).toBeNull();
  });
});
