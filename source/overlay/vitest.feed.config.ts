import { defineConfig } from "vitest/config";

import application from "./vite.config";

// The feed client against the test-only native feed server (FEED_SERVER names its executable);
// CTest runs it once the server is built. The build inputs are the application's.
export default defineConfig({
  define: application.define,
  test: {
    environment: "node",
    include: ["tests/feed/**/*.test.ts"],
    testTimeout: 30000,
  },
});
