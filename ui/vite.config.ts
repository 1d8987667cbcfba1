import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The shell serves the built files from its own table by exact key, so the
// output layout is fixed: /index.html, /ondra.svg and hashed files under /assets/.
// The element runtime and the bridge form one small shared chunk that the main
// script and every view chunk import.
function sharedChunk(id: string): string | undefined {
  const path = id.replace(/\\/g, "/");
  if (path.includes("/node_modules/react/jsx-runtime") || path.includes("/node_modules/react/cjs/react-jsx-runtime")) {
    return "jsx-runtime";
  }
  if (path.endsWith("/src/bridge.ts")) return "jsx-runtime";
  return undefined;
}

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        manualChunks: sharedChunk,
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
  },
});
