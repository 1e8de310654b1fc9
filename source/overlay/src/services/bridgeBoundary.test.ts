// @vitest-environment node
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

import { describe, expect, it } from "vitest";

const SOURCE = fileURLToPath(new URL("..", import.meta.url));

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === "test-helpers" ? [] : sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

describe("the host bridge", () => {
  it("is reached only through services/bridge.ts", () => {
    const offenders = sourceFiles(SOURCE)
      .filter((path) => readFileSync(path, "utf8").includes("__DORVANE_IPC__"))
      .map((path) => relative(SOURCE, path));
    expect(offenders).toEqual(["services/bridge.ts"]);
  });
});
