import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

// The application's version lives in the repository's VERSION file, which the native build reads too.
const version = readFileSync(fileURLToPath(new URL("../VERSION", import.meta.url)), "utf8").trim();

export default defineConfig({
  base: "/",
  define: {
    __APP_VERSION__: JSON.stringify(version),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The page is a single chunk: there is nothing to preload.
    modulePreload: { polyfill: false },
    // Ship the style sheet as written: the minifier reorders declarations and rewrites colours.
    cssMinify: false,
  },
});
