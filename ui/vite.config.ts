import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The shell serves the built files from its own table by exact key, so the
// output layout is fixed: /index.html, /ondra.svg and hashed files under /assets/.
// The page framework (its element runtime included) and the bridge form one shared
// chunk that the main script and every view chunk import. The framework goes in
// whole: split in two, the bundler would put its module helpers in a third chunk.
const SHARED_CHUNK = /[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]|[\\/]src[\\/]bridge\.ts$|rolldown[\\/]runtime\.js$/;

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [{ name: "jsx-runtime", test: SHARED_CHUNK, priority: 10 }],
        },
      },
    },
  },
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    css: false,
    // Page tests run on fake timers; the limits only guard against a hang, and a loaded
    // two-core machine can take many times the defaults to render a large table.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
