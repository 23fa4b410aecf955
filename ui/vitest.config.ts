import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config.ts";

// The record count is grouped in the user's locale; the workers inherit this one so the expected
// texts are fixed whatever the machine's language is.
process.env.LC_ALL = "en_US.UTF-8";

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: "jsdom",
      include: ["tests/**/*.test.ts"],
      restoreMocks: true,
    },
  }),
);
