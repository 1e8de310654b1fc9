import { defineConfig } from "vitest/config";

// The feed client against the test-only native feed server (FEED_SERVER names its executable);
// CTest runs it once the server is built.
export default defineConfig({
  define: { __DORVANE_TEST_VARIANT__: JSON.stringify(false) },
  test: {
    environment: "node",
    include: ["tests/feed/**/*.test.ts"],
    testTimeout: 30000,
  },
});
