// Waiting for a condition instead of for a fixed time.
import { setTimeout as sleep } from "node:timers/promises";

export const WAIT_MS = 15_000;
const TIMED_OUT = Symbol("timed out");

/**
 * Calls `probe` until it answers something other than undefined, false or null, and returns that.
 * Fails after `timeout` ms with `what` and the last answer or error, so a failure says what was awaited.
 */
export async function wait_until(what, probe, { timeout = WAIT_MS, interval = 50 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      // A probe that hangs (a browser that never answers) must not outlast the deadline.
      const give_up = sleep(Math.max(deadline - Date.now(), 0) + interval, TIMED_OUT, { ref: false });
      last = await Promise.race([probe(), give_up]);
      if (last === TIMED_OUT) throw new Error("no answer");
      if (last !== undefined && last !== false && last !== null) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() >= deadline) {
      const detail = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out after ${timeout} ms waiting for ${what} (last: ${detail})`);
    }
    await sleep(interval);
  }
}
