// The updater in the real application: the test build's executable is copied into a folder of the
// case's own and started from there, and a local HTTPS endpoint (a certificate authority made for the
// run, trusted through the test build's loopback-only settings) offers release 0.6.4, whose package
// is that same executable with a few bytes appended, signed by a minisign key made for the run. The
// cases run in order on one start: the banner, a tampered package refused, files signed with the same
// key that are not this release for this machine (among them a shared library and a cut program)
// refused, the signed one installed on retry (over the file a killed install left) and the application
// back as the primary instance.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { in_page, instance_pid, launch_app, wait_shown, window_of } from "../lib/app.mjs";
import { alive, end_process, processes_running } from "../lib/driver.mjs";
import { CaseHome } from "../lib/home.mjs";
import { APP } from "../lib/paths.mjs";
import {
  make_signing_key,
  make_test_authority,
  PACKAGE_PATH,
  sign_release,
  sign_with_comment,
  update_server,
} from "../lib/release.mjs";
import { wait_until } from "../lib/wait.mjs";

const VERSION = "0.6.4";
const INSTALL_LINK = "Install & restart";
const FAILED_LINK = "Failed — retry";
const PACKAGE_MISMATCH =
  "the update package does not match its signature: it is corrupted or was not signed by the publisher's key";
const PLATFORM = process.arch === "arm64" ? "linux-aarch64" : "linux-x86_64";
const OTHER_PLATFORM = process.arch === "arm64" ? "linux-x86_64" : "linux-aarch64";
const OTHER_MACHINE = process.arch === "arm64" ? 62 : 183; // EM_X86_64, EM_AARCH64
const PT_INTERP = 3;
// A download of the whole executable, its check and the restart take longer than a page update.
const INSTALL_MS = 60_000;

describe("the updater", () => {
  let home, server, app, installed, original, signed, key, manifest;

  const link_text = () =>
    app.driver.executeScript("return document.getElementById('update-btn')?.textContent ?? null");
  const wait_link = (text, timeout) =>
    wait_until(`the update link to read "${text}"`, async () => (await link_text()) === text, { timeout });
  const folder_names = () => readdirSync(join(home.root, "bin")).sort();

  before(async () => {
    home = new CaseHome("updater");
    // The program runs from a folder of the case, which the install may replace it in.
    mkdirSync(join(home.root, "bin"));
    installed = join(home.root, "bin", "meterbloom");
    copyFileSync(APP, installed);
    chmodSync(installed, 0o755);
    original = readFileSync(installed);

    // The release: the same program with bytes appended (an ELF file runs with data after its end),
    // so that the installed file shows which one it is.
    const release = join(home.root, "release");
    mkdirSync(release);
    signed = Buffer.concat([original, Buffer.from(`\n# meterbloom ${VERSION} e2e package\n`)]);
    writeFileSync(join(release, "meterbloom"), signed);

    const authority = await make_test_authority(join(home.root, "tls"));
    key = await make_signing_key(join(home.root, "key"));
    server = await update_server(authority);
    manifest = await sign_release({
      package_file: join(release, "meterbloom"),
      version: VERSION,
      secret_key_file: key.secret_key_file,
      url: server.package_url,
      out: release,
    });
    server.manifest = manifest;
    // The manifest's signature is of `signed`; the address first serves other bytes.
    const tampered = Buffer.from(signed);
    tampered[Math.floor(tampered.length / 2)] ^= 0x01;
    server.package = tampered;

    app = await launch_app(home, {
      program: installed,
      env: {
        MB_TEST_UPDATE_ENDPOINT: server.endpoint,
        MB_TEST_UPDATE_CA_FILE: authority.ca_file,
        MB_TEST_UPDATE_PUBKEY: key.pubkey,
      },
    });
  });

  after(async () => {
    // The restarted application is nobody's child: end it by the file it runs from.
    if (installed) await Promise.all(processes_running(installed).map(end_process));
    await app?.end();
    await server?.close();
    home?.remove();
  });

  test(`the page shows the banner for ${VERSION}`, async () => {
    const banner = await wait_until("the update banner", () =>
      app.driver.executeScript("return document.querySelector('.banner.upd span')?.textContent ?? null"),
    );
    assert.equal(banner, `✦ Update ${VERSION} available`);
    assert.equal(await link_text(), INSTALL_LINK);
  });

  test("a tampered package is refused: the executable stays byte for byte and the link reads failed", async () => {
    await app.driver.findElement(By.id("update-btn")).click();
    await wait_link(FAILED_LINK, INSTALL_MS);
    assert.ok(server.requests.includes(PACKAGE_PATH), "the package was never asked for");
    assert.ok(readFileSync(installed).equals(original), "the executable changed");
    assert.deepEqual(folder_names(), ["meterbloom"]);
    assert.ok(app.alive(), "the application ended after a refused package");

    // Why, as the bridge answers it: the signature check, not a failed request.
    const answer = await in_page(app.driver, async () => {
      const bridge = window.__METERBLOOM_BRIDGE__;
      const update = await bridge.invoke("plugin:updater|check", {});
      return bridge.invoke("plugin:updater|download_and_install", { update });
    });
    assert.deepEqual(answer, { error: PACKAGE_MISMATCH });
    assert.ok(readFileSync(installed).equals(original), "the executable changed");
  });

  test("files signed with the publisher's key that are not this release for this machine are refused", async () => {
    // The program's table of program headers (64-bit little-endian, as on both platforms).
    const phoff = Number(signed.readBigUInt64LE(32));
    const phentsize = signed.readUInt16LE(54);
    const phnum = signed.readUInt16LE(56);
    const cases = [
      {
        name: "an older release",
        bytes: Buffer.concat([original, Buffer.from("\n# meterbloom 0.5.0\n")]),
        comment: `meterbloom 0.5.0 ${PLATFORM} file:meterbloom`,
        error: `the update's signature is for version "0.5.0", but the release manifest offers ${VERSION}`,
      },
      {
        name: "another platform's package",
        bytes: (() => {
          const other = Buffer.from(signed);
          other.writeUInt16LE(OTHER_MACHINE, 18); // e_machine
          return other;
        })(),
        comment: `meterbloom ${VERSION} ${OTHER_PLATFORM} file:meterbloom`,
        error: `the update's signature is for the platform "${OTHER_PLATFORM}", but this program runs on ${PLATFORM}`,
      },
      {
        name: "an empty file",
        bytes: Buffer.alloc(0),
        comment: `meterbloom ${VERSION} ${PLATFORM} file:meterbloom`,
        error: "the update package is empty",
      },
      {
        name: "a text file",
        bytes: Buffer.from("#!/bin/sh\necho 0.6.4\n"),
        comment: `meterbloom ${VERSION} ${PLATFORM} file:meterbloom`,
        error: "the update package is not an executable program (no ELF header)",
      },
      {
        name: "a shared library",
        // The program made one: position-independent, its interpreter's header (PT_INTERP) made PT_NULL.
        bytes: (() => {
          const library = Buffer.from(signed);
          library.writeUInt16LE(3, 16); // e_type: ET_DYN
          for (let i = 0; i < phnum; i++) {
            const at = phoff + i * phentsize;
            if (library.readUInt32LE(at) === PT_INTERP) library.writeUInt32LE(0, at);
          }
          return library;
        })(),
        comment: `meterbloom ${VERSION} ${PLATFORM} file:meterbloom`,
        error:
          "the update package is not an executable program: it is a shared library (position-independent, without an interpreter)",
      },
      {
        name: "a program cut to 100 bytes",
        bytes: signed.subarray(0, 100),
        comment: `meterbloom ${VERSION} ${PLATFORM} file:meterbloom`,
        error:
          "the update package is not a program this machine can start: its program header table " +
          `(${phnum * phentsize} bytes at offset ${phoff}) runs past the end of the file (100 bytes)`,
      },
      {
        name: "another program's release",
        bytes: signed,
        comment: `otherapp ${VERSION} ${PLATFORM} file:otherapp`,
        error: `the update's signature is for another program: its trusted comment names "otherapp"`,
      },
    ];
    const folder = join(home.root, "wrong");
    mkdirSync(folder);
    for (const [i, c] of cases.entries()) {
      const package_file = join(folder, `package-${i}`);
      writeFileSync(package_file, c.bytes);
      server.manifest = await sign_with_comment({
        package_file,
        secret_key_file: key.secret_key_file,
        comment: c.comment,
        version: VERSION,
        platform: PLATFORM,
        url: server.package_url,
      });
      server.package = c.bytes;
      const answer = await in_page(app.driver, async () => {
        const bridge = window.__METERBLOOM_BRIDGE__;
        const update = await bridge.invoke("plugin:updater|check", {});
        return bridge.invoke("plugin:updater|download_and_install", { update });
      });
      assert.deepEqual(answer, { error: c.error }, c.name);
      assert.ok(readFileSync(installed).equals(original), `the executable changed: ${c.name}`);
      assert.deepEqual(folder_names(), ["meterbloom"], c.name);
    }
    server.manifest = manifest;
    assert.ok(app.alive(), "the application ended after a refused package");
  });

  test("a retry with the signed package installs it and the application comes back as the primary instance", async () => {
    const old_pid = app.pid;
    assert.equal(await instance_pid(), old_pid, "the application is not the running instance");
    server.package = signed;
    // What a killed install leaves beside the executable; this install removes it.
    writeFileSync(join(home.root, "bin", ".meterbloom.update-Kil123"), signed.subarray(0, 4096));
    assert.deepEqual(folder_names(), [".meterbloom.update-Kil123", "meterbloom"]);
    await app.driver.findElement(By.id("update-btn")).click();

    await wait_until("the old process to end", () => !alive(old_pid), { timeout: INSTALL_MS });
    assert.ok(readFileSync(installed).equals(signed), "the executable is not the signed package");
    assert.deepEqual(folder_names(), ["meterbloom"]);

    const new_pid = await wait_until("the application to run again from its folder", () => {
      const pids = processes_running(installed);
      return pids.length === 1 ? pids[0] : null;
    });
    assert.notEqual(new_pid, old_pid);
    await wait_until("the new process to own the application's id", async () => (await instance_pid()) === new_pid);
    // Started as before (no "--autostarted"): its popup is shown.
    await wait_shown({ window: await window_of(new_pid) }, true);
  });
});
