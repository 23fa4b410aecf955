// Where the built programs and the fixtures are. MB_BUILD_DIR names another build folder than build/.
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
export const BUILD = resolve(process.env.MB_BUILD_DIR ?? join(REPO, "build"));
export const APP = join(BUILD, "meterbloom");
export const INVOKE = join(BUILD, "tools", "meterbloom-invoke");
export const FIXTURE_HOME = join(REPO, "tests", "fixtures", "home");
export const SCREENSHOTS = join(BUILD, "e2e-screenshots");
