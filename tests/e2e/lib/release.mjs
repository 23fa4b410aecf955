// A release as the publisher makes one, at test time: a throw-away certificate authority and a server
// certificate for 127.0.0.1 (openssl), a minisign key pair without a password, a package signed with
// scripts/sign-release, and a local HTTPS server that serves the manifest and the package.
import { execFile } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { join } from "node:path";
import { promisify } from "node:util";
import { REPO } from "./paths.mjs";

const run = promisify(execFile);

export const MANIFEST_PATH = "/updater/latest.json";
export const PACKAGE_PATH = "/download/meterbloom";

/**
 * A certificate authority that nothing else trusts, and a certificate it signed for 127.0.0.1 and
 * localhost. Returns the paths { ca_file, cert_file, key_file }.
 */
export async function make_test_authority(folder) {
  mkdirSync(folder, { recursive: true });
  const file = (name) => join(folder, name);
  const ec_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  await run("openssl", ["req", "-x509", ...ec_key, "-keyout", file("ca.key"), "-out", file("ca.crt"), "-days", "2",
    "-subj", "/CN=Meterbloom e2e authority", "-addext", "basicConstraints=critical,CA:TRUE",
    "-addext", "keyUsage=critical,keyCertSign,cRLSign"]);
  await run("openssl", ["req", "-new", ...ec_key, "-keyout", file("server.key"), "-out", file("server.csr"),
    "-subj", "/CN=127.0.0.1"]);
  writeFileSync(
    file("server.ext"),
    "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\n" +
      "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n",
  );
  await run("openssl", ["x509", "-req", "-in", file("server.csr"), "-CA", file("ca.crt"), "-CAkey", file("ca.key"),
    "-CAcreateserial", "-days", "2", "-extfile", file("server.ext"), "-out", file("server.crt")]);
  return { ca_file: file("ca.crt"), cert_file: file("server.crt"), key_file: file("server.key") };
}

/**
 * A minisign key pair without a password (minisign -G -W). Returns { public_key_file, secret_key_file,
 * pubkey }, pubkey being the base64 text of the public-key file: the form the program carries.
 */
export async function make_signing_key(folder) {
  mkdirSync(folder, { recursive: true });
  const public_key_file = join(folder, "minisign.pub");
  const secret_key_file = join(folder, "minisign.key");
  await run("minisign", ["-G", "-W", "-p", public_key_file, "-s", secret_key_file]);
  return { public_key_file, secret_key_file, pubkey: readFileSync(public_key_file).toString("base64") };
}

/** Signs `package_file` as `version` with scripts/sign-release; returns the text of latest.json. */
export async function sign_release({ package_file, version, secret_key_file, url, out }) {
  await run(join(REPO, "scripts", "sign-release"), ["--out", out, "--notes", "Test release", package_file, version,
    secret_key_file, url]);
  return readFileSync(join(out, "latest.json"), "utf8");
}

/**
 * Signs `package_file` with minisign under the trusted comment given, as a publisher's key signs any
 * file; returns a manifest for `version` that offers it for `platform` at `url`.
 */
export async function sign_with_comment({ package_file, secret_key_file, comment, version, platform, url }) {
  const signature_file = `${package_file}.minisig`;
  await run("minisign", ["-S", "-s", secret_key_file, "-m", package_file, "-x", signature_file, "-t", comment]);
  const signature = readFileSync(signature_file).toString("base64");
  return JSON.stringify({ version, platforms: { [platform]: { url, signature } } });
}

/**
 * The update endpoint on https://127.0.0.1: serves `manifest` at MANIFEST_PATH and `package` (a Buffer)
 * at PACKAGE_PATH, 404 while either is null; both may be changed at any time. Records the paths asked for.
 */
export async function update_server({ cert_file, key_file }) {
  const state = { manifest: null, package: null, requests: [] };
  const server = createServer({ cert: readFileSync(cert_file), key: readFileSync(key_file) }, (req, res) => {
    const path = new URL(req.url, "https://x").pathname;
    state.requests.push(path);
    const body = path === MANIFEST_PATH ? state.manifest : path === PACKAGE_PATH ? state.package : null;
    if (req.method !== "GET" || body === null) {
      res.writeHead(404).end();
      return;
    }
    const type = path === MANIFEST_PATH ? "application/json" : "application/octet-stream";
    res.writeHead(200, { "Content-Type": type, "Content-Length": Buffer.byteLength(body) }).end(body);
  });
  await new Promise((ok, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", ok);
  });
  const base = `https://127.0.0.1:${server.address().port}`;
  return Object.assign(state, {
    endpoint: base + MANIFEST_PATH,
    package_url: base + PACKAGE_PATH,
    close() {
      server.closeAllConnections();
      return new Promise((ok) => server.close(ok));
    },
  });
}
