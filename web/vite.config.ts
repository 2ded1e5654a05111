import { defineConfig } from "vitest/config";

// The build lands in dist/ beside core/, where the core's build packs it into
// the executable.
export default defineConfig({
  base: "/",
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    rollupOptions: {
      // The terminal lab serves the end-to-end tests and benchmarks of terminal blocks.
      input: { main: "index.html", lab: "lab.html" },
    },
  },
  test: {
    include: ["model/**/*.test.ts", "src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
