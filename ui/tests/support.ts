// A fake command bridge and a freshly loaded page for each test.
import { vi } from "vitest";
import type { Settings, Summary } from "../src/types";

type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

/** Stands in for the shell: answers each command from a handler; a throwing handler rejects the call. */
export class FakeBridge {
  readonly calls: Call[] = [];
  private handlers = new Map<string, Handler>();

  constructor(handlers: Record<string, Handler> = {}) {
    for (const [command, handler] of Object.entries(handlers)) this.handlers.set(command, handler);
  }

  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  /** Rejects the command with the given text, as the shell does for a failed command. */
  fail(command: string, text: string): this {
    return this.on(command, () => {
      throw text;
    });
  }

  /** Holds the command's answers until the test settles them. */
  hold(command: string): Held {
    const held = new Held();
    this.on(command, () => held.next());
    return held;
  }

  names(): string[] {
    return this.calls.map((c) => c.command);
  }

  count(command: string): number {
    return this.calls.filter((c) => c.command === command).length;
  }

  invoke = (command: string, args: Record<string, unknown>): Promise<unknown> => {
    this.calls.push({ command, args });
    const handler = this.handlers.get(command);
    if (!handler) return Promise.reject(`Command ${command} not found`);
    try {
      return Promise.resolve(handler(args));
    } catch (e) {
      return Promise.reject(e);
    }
  };

  install(): this {
    window.__METERBLOOM_BRIDGE__ = { invoke: this.invoke };
    return this;
  }
}

export class Held {
  private pending: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];

  next(): Promise<unknown> {
    return new Promise((resolve, reject) => this.pending.push({ resolve, reject }));
  }

  resolve(value: unknown): void {
    this.pending.shift()?.resolve(value);
  }

  reject(text: string): void {
    this.pending.shift()?.reject(text);
  }

  get waiting(): number {
    return this.pending.length;
  }
}

export function summary(over: Partial<Summary> = {}): Summary {
  return {
    today: 1.5,
    week: 10.25,
    month: 42,
    last30d: 60.125,
    records: 321,
    by_model: [["claude-sonnet-4", 30], ["claude-opus-4", 12]],
    by_project: [["meterbloom", 42]],
    series14: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 1.5],
    unpriced: [],
    menubar: "$1.50",
    budget: null,
    budget_status: "none",
    ...over,
  };
}

export function settings(over: Partial<Settings> = {}): Settings {
  return { monthly_budget: null, sync_remote_pricing: false, last_pricing_sync: null, ...over };
}

/** A bridge that answers every command of a normal refresh. */
export function normal_bridge(s: Summary = summary(), st: Settings = settings()): FakeBridge {
  return new FakeBridge({
    get_summary: () => s,
    get_settings: () => st,
    detected_sources: () => ["claude_code"],
    "plugin:autostart|is_enabled": () => false,
    "plugin:updater|check": () => null,
  });
}

export const PAGE_BODY = '<div id="app"><div class="loading">Loading usage…</div></div>';

/** Loads the page's modules anew (so their state is fresh) over a fresh document body. */
export async function load_page() {
  vi.resetModules();
  document.body.innerHTML = PAGE_BODY;
  const app = await import("../src/app");
  const view = await import("../src/view");
  const { state, updates } = await import("../src/state");
  const render = await import("../src/render");
  const actions = await import("../src/actions");
  const upd = await import("../src/updates");
  return { ...app, ...view, ...render, ...actions, ...upd, state, updates };
}

/** Lets every answered call and the code after it run (fake timers stay where they are). */
export async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
}

export function root(): HTMLElement {
  return document.getElementById("app") as HTMLElement;
}

export function el<T extends HTMLElement = HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`#${id} is not on the page`);
  return found as T;
}

export function click(id: string): void {
  el(id).dispatchEvent(new MouseEvent("click", { bubbles: true }));
}

export function press_enter(id: string): void {
  el(id).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
}

/** Sets a checkbox as a user's click would and fires its change event. */
export function toggle(id: string): void {
  const box = el<HTMLInputElement>(id);
  box.checked = !box.checked;
  box.dispatchEvent(new Event("change", { bubbles: true }));
}

export function type_into(id: string, text: string): void {
  el<HTMLInputElement>(id).value = text;
}
