// Front-end benchmarks: the real cloud clients against the stand-in service, outside the unit tests.
import { defineConfig } from "vitest/config";

import base from "../vite.config";

export default defineConfig({
  ...base,
  test: {
    ...base.test,
    include: ["bench/**/*.bench.ts"],
    environment: "node",
    testTimeout: 120_000,
    fileParallelism: false,
  },
});
