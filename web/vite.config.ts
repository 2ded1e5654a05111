import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vitest/config";

// The terminal's font ships inside the program: the npm font package's files
// are packed under the names the page's style sheet asks for.
function shippedFont(): Plugin {
  const from = (weight: number) =>
    fileURLToPath(new URL(`./node_modules/@fontsource/cascadia-mono/files/cascadia-mono-latin-${weight}-normal.woff2`, import.meta.url));
  return {
    name: "shipped-font",
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "fonts/CascadiaMono-Regular.woff2", source: readFileSync(from(400)) });
      this.emitFile({ type: "asset", fileName: "fonts/CascadiaMono-Bold.woff2", source: readFileSync(from(700)) });
    },
  };
}

// The build lands in dist/ beside core/, where the core's build packs it into
// the executable.
export default defineConfig({
  base: "/",
  plugins: [shippedFont()],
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
    // Some tables run real shells and git; a loaded machine must not turn a
    // slow start into a failure (the tests wait on results, never on time).
    testTimeout: 30_000,
  },
});
