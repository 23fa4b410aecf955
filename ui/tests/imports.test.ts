// The page's modules import one another one way only: the handlers reach the drawing and the refresh
// through view.ts, and nothing those import leads back to the handlers.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const src = join(dirname(fileURLToPath(import.meta.url)), "../src");

function imports_of(module: string): string[] {
  const text = readFileSync(join(src, `${module}.ts`), "utf8");
  return [...text.matchAll(/^(?:import|export)\b[^;]*?from\s+"\.\/([\w-]+)(?:\.ts)?";/gms)].map((m) => m[1] as string);
}

describe("the page's imports", () => {
  const modules = readdirSync(src)
    .filter((name) => name.endsWith(".ts") && !name.endsWith(".d.ts"))
    .map((name) => name.slice(0, -3));
  const graph = new Map(modules.map((m) => [m, imports_of(m)]));

  it("form no circle", () => {
    const circles: string[] = [];
    const state = new Map<string, "open" | "done">();
    const visit = (module: string, path: string[]): void => {
      if (state.get(module) === "done") return;
      if (state.get(module) === "open") {
        circles.push([...path.slice(path.indexOf(module)), module].join(" → "));
        return;
      }
      state.set(module, "open");
      for (const next of graph.get(module) ?? []) visit(next, [...path, module]);
      state.set(module, "done");
    };
    for (const module of modules) visit(module, []);
    expect(circles).toEqual([]);
  });

  it("are read from every module", () => {
    // The reader above must see the imports for the check to mean anything.
    expect(graph.get("app")).toEqual(expect.arrayContaining(["actions", "updates", "view"]));
    expect(graph.get("actions")).toContain("view");
  });
});
