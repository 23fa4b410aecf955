// Checks the built page: what the shell embeds must be index.html plus one module script and one
// style sheet under /assets/ with content-hashed names, both linked with crossorigin, and no inline script.
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "../..");
const dist = join(ui, "dist");
const problems = [];
const check = (ok, what) => {
  if (!ok) problems.push(what);
};

const html = readFileSync(join(dist, "index.html"), "utf8");
const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
const links = [...html.matchAll(/<link\b([^>]*)>/g)].filter((m) => /rel="stylesheet"/.test(m[1]));

check(scripts.length === 1, `one script element, found ${scripts.length}`);
check(links.length === 1, `one style sheet link, found ${links.length}`);
for (const [, attrs, body] of scripts) check(body.trim() === "" && /\bsrc="/.test(attrs), "no inline script");

const script = scripts[0]?.[1] ?? "";
const link = links[0]?.[1] ?? "";
const js = /src="\/assets\/(index-[A-Za-z0-9_-]{8}\.js)"/.exec(script)?.[1];
const css = /href="\/assets\/(index-[A-Za-z0-9_-]{8}\.css)"/.exec(link)?.[1];
check(/type="module"/.test(script), "the script is a module");
check(/\bcrossorigin\b/.test(script), "the script carries crossorigin");
check(/\bcrossorigin\b/.test(link), "the style sheet link carries crossorigin");
check(js !== undefined, `a hashed script under /assets/: ${script}`);
check(css !== undefined, `a hashed style sheet under /assets/: ${link}`);
check(/<html lang="en">/.test(html), 'html lang="en"');
check(/<meta charset="UTF-8"/.test(html), "charset UTF-8");
check(/<meta name="viewport" content="width=device-width, initial-scale=1.0"/.test(html), "viewport meta");
check(/<title>Meterbloom<\/title>/.test(html), "title");
check(/<div id="app"><div class="loading">Loading usage…<\/div><\/div>/.test(html), "root with Loading usage…");

const assets = readdirSync(join(dist, "assets")).sort();
check(JSON.stringify(assets) === JSON.stringify([css, js].sort()), `dist/assets holds only the two files: ${assets}`);
if (js) {
  const version = readFileSync(join(ui, "../VERSION"), "utf8").trim();
  check(readFileSync(join(dist, "assets", js), "utf8").includes(`>v${version}<`), `the footer shows v${version}`);
}

if (problems.length > 0) {
  console.error(`dist check failed:\n  ${problems.join("\n  ")}`);
  process.exit(1);
}
console.log(`dist check: ok (index.html, assets/${js}, assets/${css})`);
