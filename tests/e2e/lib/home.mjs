// A throw-away HOME per test group, optionally filled from the fixture home with its dates moved to
// the present, and meterbloom-invoke run against it for the figures the core computes.
import { execFile } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { FIXTURE_HOME, INVOKE } from "./paths.mjs";

const run = promisify(execFile);

// The moment the fixture's figures were worked out for (tests/fixtures/home/README.md): a Wednesday noon.
const FIXTURE_NOW_S = 1_736_938_800;
// The zone of the application and of meterbloom-invoke alike, so both draw the same day lines.
export const ZONE = "Europe/Berlin";

export class CaseHome {
  constructor(name) {
    this.root = mkdtempSync(join(tmpdir(), `meterbloom-${name}-`));
    this.home = join(this.root, "home");
    this.config = join(this.root, "config");
    this.data_dir = join(this.config, "Meterbloom");
    for (const dir of [this.home, this.config]) mkdirSync(dir, { recursive: true });
  }

  /** The environment that points the application (and meterbloom-invoke) at this home. */
  env() {
    return {
      HOME: this.home,
      XDG_CONFIG_HOME: this.config,
      XDG_DATA_HOME: join(this.root, "data"),
      XDG_CACHE_HOME: join(this.root, "cache"),
      XDG_STATE_HOME: join(this.root, "state"),
      TZ: ZONE,
    };
  }

  /**
   * Copies the fixture home in, every timestamp moved so that the fixture's "now" is the present: each
   * record keeps its age, so the periods hold spend. Which period a record falls in still depends on
   * the hour and the day of the run, so the figures to expect come from meterbloom-invoke at test time.
   */
  install_fixture(now_s = Date.now() / 1000) {
    const shift_s = Math.floor(now_s) - FIXTURE_NOW_S;
    cpSync(join(FIXTURE_HOME, "profile"), this.home, { recursive: true });
    cpSync(join(FIXTURE_HOME, "config"), this.config, { recursive: true });
    for (const file of files_below(this.home)) {
      rewrite(file, /("timestamp":")([^"]+)(")/g, (stamp) => shift_iso(stamp, shift_s));
    }
    rewrite(join(this.data_dir, "openai_usage_cache.json"), /("ts":)(\d+)()/g, (ts) => String(Number(ts) + shift_s));
    return this;
  }

  read_data(name) {
    return readFileSync(join(this.data_dir, name), "utf8");
  }

  write_data(name, text) {
    mkdirSync(this.data_dir, { recursive: true });
    writeFileSync(join(this.data_dir, name), text);
  }

  /** One command through meterbloom-invoke on this home (real clock, the Secret Service of the bus). */
  async invoke(command, args) {
    const argv = ["--tz", ZONE, command];
    if (args !== undefined) argv.push(JSON.stringify(args));
    const { stdout } = await run(INVOKE, argv, { env: { ...process.env, ...this.env() } });
    return JSON.parse(stdout);
  }

  remove() {
    rmSync(this.root, { recursive: true, force: true });
  }
}

function files_below(dir) {
  return readdirSync(dir, { recursive: true })
    .map((name) => join(dir, name))
    .filter((path) => statSync(path).isFile());
}

// Replaces the middle group of every match; the rest of the file stays byte for byte.
function rewrite(file, pattern, change) {
  const text = readFileSync(file, "utf8");
  writeFileSync(file, text.replace(pattern, (_all, head, value, tail) => head + change(value) + tail));
}

function shift_iso(stamp, shift_s) {
  const ms = Date.parse(stamp);
  if (Number.isNaN(ms)) return stamp;
  return new Date(ms + shift_s * 1000).toISOString().replace(".000Z", "Z");
}
