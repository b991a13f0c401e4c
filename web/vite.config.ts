import { fileURLToPath } from "node:url";
import { build, type Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

const WEB_ROOT = fileURLToPath(new URL(".", import.meta.url));
const BRIDGE_ENTRY = fileURLToPath(new URL("./src/bridge/main.ts", import.meta.url));
const BRIDGE_FILE = "shim.js";

/**
 * The command bridge as the one classic script it must be: it runs before the interface's
 * module bundle, so it is its own self-contained build (an IIFE, no module syntax).
 */
export async function buildBridge(): Promise<string> {
  const result = await build({
    configFile: false,
    root: WEB_ROOT,
    publicDir: false,
    logLevel: "warn",
    build: {
      write: false,
      minify: true,
      lib: { entry: BRIDGE_ENTRY, formats: ["iife"], name: "larkspanBridge", fileName: () => BRIDGE_FILE },
      rolldownOptions: { output: { strict: true } },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  for (const output of outputs) {
    if (!("output" in output)) continue;
    const chunk = output.output.find((item) => item.fileName === BRIDGE_FILE);
    if (chunk && chunk.type === "chunk") return chunk.code;
  }
  throw new Error("the bridge build produced no " + BRIDGE_FILE);
}

/** Serves the bridge at /shim.js in development and writes it beside index.html in a build. */
function bridge(): Plugin {
  return {
    name: "larkspan-bridge",
    configureServer(server) {
      server.middlewares.use("/" + BRIDGE_FILE, (_request, response, next) => {
        buildBridge().then((code) => {
          response.setHeader("Content-Type", "text/javascript");
          response.end(code);
        }, next);
      });
    },
    async generateBundle() {
      this.emitFile({ type: "asset", fileName: BRIDGE_FILE, source: await buildBridge() });
    },
  };
}

export default defineConfig({
  // The host serves the page from compiled-in assets; keep every URL relative.
  base: "./",
  plugins: [react(), bridge()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // One style sheet, loaded by index.html: the screens' chunks bring no styles of their own,
    // so the cascade is the same whichever screen comes first.
    cssCodeSplit: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "test/**/*.test.ts"],
    globalSetup: ["test/bridgeSetup.ts"],
  },
});
