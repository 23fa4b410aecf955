// What the page can reach from inside: no network at all (a loopback listener, addressed by number and
// by the name localhost, hears nothing from a preconnect, a prefetch or a link click), and over the
// bridge's handler only whole, well-formed messages, answered with their whole text. One application
// start on an empty home.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { By } from "selenium-webdriver";
import { in_page, launch_app } from "../lib/app.mjs";
import { CaseHome } from "../lib/home.mjs";

// Long enough for a preconnect or a click's connection to reach a listener on the same machine.
const SETTLE_MS = 2_000;
const NUL = "\u0000";

/** A TCP listener on 127.0.0.1 (and on ::1 when it can have the same port) that records each connection. */
async function loopback_listener() {
  const connections = [];
  const servers = [];
  const record = (socket) => {
    connections.push(`${socket.remoteAddress}:${socket.remotePort}`);
    socket.on("error", () => {});
    socket.destroy();
  };
  const listen = (host, port) =>
    new Promise((ok, fail) => {
      const server = createServer(record);
      server.once("error", fail);
      server.listen(port, host, () => {
        servers.push(server);
        ok(server.address().port);
      });
    });
  const port = await listen("127.0.0.1", 0);
  // localhost may resolve to ::1 first; without IPv6 loopback the name reaches 127.0.0.1 alone.
  await listen("::1", port).catch(() => {});
  return {
    port,
    connections,
    close: () => Promise.all(servers.map((s) => new Promise((ok) => s.close(ok)))),
  };
}

// The messages are made in the page: an unpaired surrogate would not survive WebDriver's JSON.

/** Posts the text that `make` (run in the page) returns to the bridge's handler as it is, past the bridge
 * script: { ok } or { error }. */
function post_raw(driver, make) {
  return in_page(driver, `() => window.webkit.messageHandlers.meterbloom.postMessage((${make})())`);
}

/** Calls the command that `make` (run in the page) names through the bridge script. */
function invoke(driver, make, args = {}) {
  return in_page(driver, `(a) => window.__METERBLOOM_BRIDGE__.invoke((${make})(), a)`, args);
}

describe("the page's boundary", () => {
  let home, app, listener;

  before(async () => {
    listener = await loopback_listener();
    home = new CaseHome("boundary");
    app = await launch_app(home);
  });
  after(async () => {
    await app?.end();
    await listener?.close();
    home?.remove();
  });

  test("no connection leaves the page: preconnect, prefetch and link clicks reach no host", async () => {
    const hosts = [`127.0.0.1:${listener.port}`, `localhost:${listener.port}`];
    const urls = hosts.flatMap((host) => [`http://${host}`, `https://${host}`]);
    await app.driver.executeScript((urls) => {
      for (const url of urls) {
        for (const rel of ["dns-prefetch", "preconnect", "prefetch"]) {
          const link = document.createElement("link");
          link.rel = rel;
          link.href = rel === "prefetch" ? `${url}/prefetched` : url;
          document.head.append(link);
        }
      }
      // Links to click, one per address, in this frame and in a new one, laid over the page.
      urls.forEach((url, i) => {
        for (const target of ["_self", "_blank"]) {
          const a = document.createElement("a");
          a.href = `${url}/clicked`;
          a.target = target;
          a.id = `out-${i}-${target}`;
          a.textContent = `link ${i} ${target}`;
          a.style.cssText = `position:fixed;left:${target === "_self" ? 10 : 210}px;top:${10 + i * 40}px;` +
            "z-index:9999;background:#fff;padding:8px;display:block";
          document.body.append(a);
        }
      });
    }, urls);
    for (let i = 0; i < urls.length; i += 1) {
      for (const target of ["_self", "_blank"]) {
        await app.driver.findElement(By.id(`out-${i}-${target}`)).click();
      }
    }
    await sleep(SETTLE_MS);
    assert.deepEqual(listener.connections, []);
    // The page's own origin still answers: it is no network.
    assert.equal(await app.driver.getCurrentUrl(), "meterbloom://app/index.html");
    assert.deepEqual(await in_page(app.driver, () => fetch("/index.html").then((r) => r.status)), { ok: 200 });
  });

  test("a message that is not well-formed UTF-16 is refused and nothing runs", async () => {
    for (const make of [
      () => '{"cmd":"get_settings"}\ud800{"cmd":"plugin:window|hide"}',
      () => '{"cmd":"get_settings","args":{"x":"\udc00"}}',
    ]) {
      assert.deepEqual(
        await post_raw(app.driver, make),
        { error: JSON.stringify("bridge message is not well-formed UTF-16 text") },
        String(make),
      );
    }
    // A NUL is a character like any other: what follows it is part of the message, not dropped.
    const answer = await post_raw(app.driver, () => '{"cmd":"get_settings"}\u0000x');
    assert.match(JSON.parse(answer.error), /^bridge message is not valid JSON: /);
  });

  test("a message over 1 MiB is refused whole, by the bridge script and by the handler alike", async () => {
    const too_large = "bridge message too large (over 1048576 bytes)";
    const big = `{ big: "x".repeat(1 << 20) }`;
    assert.deepEqual(
      await in_page(app.driver, `() => window.__METERBLOOM_BRIDGE__.invoke("get_settings", ${big})`),
      { error: too_large },
    );
    // Past the bridge script: the handler measures before it copies. An unpaired surrogate beyond the
    // limit is never looked at.
    for (const make of [
      () => JSON.stringify({ cmd: "get_settings", args: { big: "x".repeat(1 << 20) } }),
      () => "x".repeat(1 << 20) + "\ud800",
    ]) {
      assert.deepEqual(await post_raw(app.driver, make), { error: JSON.stringify(too_large) }, String(make));
    }
    // Only text is a message: an array of one call is not.
    assert.deepEqual(await post_raw(app.driver, () => ['{"cmd":"get_settings"}']), {
      error: JSON.stringify("bridge message is not a string"),
    });
  });

  test("an answer keeps its whole text, NUL included", async () => {
    for (const [make, error] of [
      [() => "get_summary\u0000x", `Command get_summary${NUL}x not found`],
      [() => "plugin:window|hide\u0000", `Command plugin:window|hide${NUL} not allowed by ACL`],
    ]) {
      assert.deepEqual(await invoke(app.driver, make), { error }, String(make));
    }
  });
});
