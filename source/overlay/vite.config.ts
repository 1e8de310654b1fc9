import { readFileSync } from "node:fs";
import { resolve } from "node:path";

import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// Build inputs: the regions file (DORVANE_REGIONS_FILE, the shipped one by default) and the test
// variant switch (DORVANE_TEST_VARIANT=1), which only the stand-in build sets.
const regionsFile = resolve(import.meta.dirname, process.env.DORVANE_REGIONS_FILE ?? "src/services/cloud/regions.json");
const testVariant = process.env.DORVANE_TEST_VARIANT === "1";

// The service's two web domains, as the native link scope defines them.
function linkDomains(): string[] {
  const settings = readFileSync(resolve(import.meta.dirname, "../../src/app_config/settings.hpp"), "utf8");
  return ["SERVICE_DOMAIN", "SECOND_BRAND_DOMAIN"].map((name) => {
    const found = new RegExp(`${name} = "([^"]+)"`).exec(settings);
    if (!found) throw new Error(`settings.hpp defines no ${name}`);
    return found[1];
  });
}

// The browser-source feed's port, as the native shell binds it.
function feedPort(): number {
  const setup = readFileSync(resolve(import.meta.dirname, "../../src/lib/setup.hpp"), "utf8");
  const found = /OBS_SERVER_PORT = (\d+);/.exec(setup);
  if (!found) throw new Error("setup.hpp defines no OBS_SERVER_PORT");
  return Number(found[1]);
}

// Pages are served at the root of the application scheme and of the overlay server, and the
// native host embeds dist/ under these exact names: /index.html and /assets/<chunk>-<hash>.<ext>.
export default defineConfig({
  base: "/",
  plugins: [react()],
  define: {
    __DORVANE_REGIONS_TEXT__: JSON.stringify(readFileSync(regionsFile, "utf8")),
    __DORVANE_TEST_VARIANT__: JSON.stringify(testVariant),
    __DORVANE_LINK_DOMAINS__: JSON.stringify(linkDomains()),
    __DORVANE_FEED_PORT__: JSON.stringify(feedPort()),
  },
  // The audio worklet is built as a file of its own and loaded by address (script-src 'self').
  worker: {
    rolldownOptions: { output: { entryFileNames: "assets/[name]-[hash:8].js", chunkFileNames: "assets/[name]-[hash:8].js" } },
  },
  build: {
    outDir: process.env.DORVANE_DIST_DIR ?? "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // The production policy allows no inline script or style, so nothing may be inlined.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
        // What the pages share gets named chunks of its own; the entry router imports none of it.
        codeSplitting: {
          groups: [
            // The QR encoder is loaded on first use only.
            { name: "qrcode", test: /[\\/]node_modules[\\/](qrcode|dijkstrajs)[\\/]/, priority: 1 },
            // The GraphQL runtime with its real-time socket is loaded by the first cloud operation,
            // so the sign-in screen shows without it.
            {
              name: "cloud-api",
              test: /[\\/]node_modules[\\/](@aws-amplify[\\/](api|api-graphql|api-rest|data-schema)|aws-amplify[\\/]dist[\\/]esm[\\/]api|graphql)[\\/]/,
              priority: 1,
              // What it shares with sign-in (the Amplify core) stays in the vendor chunk.
              includeDependenciesRecursively: false,
            },
            { name: "vendor", test: /[\\/]node_modules[\\/]/ },
            // Language bundles other than the built-in English stay chunks of their own, loaded on first use.
            { name: "shared", test: /[\\/]src[\\/](services|stores|i18n)[\\/](?!locales[\\/](?!en[\\/]))/ },
          ],
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "tests/service/**/*.test.{ts,mjs}"],
    // The stand-in's certificate is made and trusted before the workers start.
    globalSetup: ["tests/service/vitestGlobalSetup.mjs"],
    setupFiles: ["tests/service/vitestSetup.mjs"],
    restoreMocks: true,
    // Tests against the stand-in wait on real sockets; a loaded machine needs more than 5 s.
    testTimeout: 20_000,
  },
});
