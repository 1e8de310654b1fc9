import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// Pages are served at the root of the application scheme and of the overlay server, and the
// native host embeds dist/ under these exact names: /index.html and /assets/<chunk>-<hash>.<ext>.
export default defineConfig({
  base: "/",
  plugins: [react()],
  build: {
    outDir: "dist",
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
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
  },
});
