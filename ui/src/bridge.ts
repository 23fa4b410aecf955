// The one way to the native side. The shell injects `window.__METERBLOOM_BRIDGE__` before the page's
// script runs; its invoke answers a promise of the command's JSON result, rejected with the error text.

export type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

declare global {
  interface Window {
    __METERBLOOM_BRIDGE__?: { invoke: Invoke };
  }
}

/** Calls a command; a call without arguments sends an empty object. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.__METERBLOOM_BRIDGE__;
  if (!bridge || typeof bridge.invoke !== "function") {
    return Promise.reject("command bridge not available");
  }
  return bridge.invoke(command, args) as Promise<T>;
}
