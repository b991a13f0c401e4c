import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build, type Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

const WEB_ROOT = fileURLToPath(new URL(".", import.meta.url));
const BRIDGE_ENTRY = fileURLToPath(new URL("./src/bridge/main.ts", import.meta.url));
const BRIDGE_FILE = "shim.js";
const PRERENDER_ENTRY = fileURLToPath(new URL("./src/prerender/render.tsx", import.meta.url));
const FIRST_SCREEN_ENTRY = fileURLToPath(new URL("./src/prerender/main.ts", import.meta.url));
const FIRST_SCREEN_FILE = "first-screen.js";

/** One classic script (an IIFE, no module syntax), built on its own and returned as text. */
async function buildClassicScript(
  entry: string,
  fileName: string,
  define: Record<string, string> = {},
): Promise<string> {
  const result = await build({
    configFile: false,
    root: WEB_ROOT,
    publicDir: false,
    logLevel: "warn",
    define,
    build: {
      write: false,
      minify: true,
      lib: { entry, formats: ["iife"], name: "larkspan", fileName: () => fileName },
      rolldownOptions: { output: { strict: true } },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  for (const output of outputs) {
    if (!("output" in output)) continue;
    const chunk = output.output.find((item) => item.fileName === fileName);
    if (chunk && chunk.type === "chunk") return chunk.code;
  }
  throw new Error("the build produced no " + fileName);
}

/**
 * The command bridge as the one classic script it must be: it runs before the interface's
 * module bundle, so it is its own self-contained build.
 */
export function buildBridge(): Promise<string> {
  return buildClassicScript(BRIDGE_ENTRY, BRIDGE_FILE);
}

/** Runs `work` with a DOM's globals in place, as the interface's modules expect them. */
async function withDomGlobals<T>(work: (window: object) => Promise<T>): Promise<T> {
  const { JSDOM } = await import("jsdom");
  const dom = new JSDOM("<!doctype html><html><body><div id=\"root\"></div></body></html>", {
    url: "http://localhost/",
    pretendToBeVisual: true,
  });
  const names = ["window", "document", "navigator", "localStorage", "requestAnimationFrame", "HTMLElement"];
  const saved = names.map((name) => Object.getOwnPropertyDescriptor(globalThis, name));
  names.forEach((name) =>
    Object.defineProperty(globalThis, name, {
      value: (dom.window as unknown as Record<string, unknown>)[name],
      configurable: true,
      writable: true,
    }),
  );
  try {
    return await work(dom.window);
  } finally {
    names.forEach((name, index) => {
      const descriptor = saved[index];
      if (descriptor) Object.defineProperty(globalThis, name, descriptor);
      else delete (globalThis as Record<string, unknown>)[name];
    });
    dom.window.close();
  }
}

interface RenderModule {
  LANGUAGES: readonly string[];
  VERSION_TOKEN: string;
  renderLoginScreen: (language: string) => Promise<string>;
}

/** The login screen's markup in each language, rendered by the interface's own components. */
export async function renderLoginScreens(): Promise<Record<string, string>> {
  const cache = join(WEB_ROOT, "node_modules", ".cache");
  await mkdir(cache, { recursive: true });
  const outDir = await mkdtemp(join(cache, "prerender-"));
  try {
    await build({
      configFile: false,
      root: WEB_ROOT,
      publicDir: false,
      logLevel: "warn",
      plugins: [react()],
      build: {
        ssr: PRERENDER_ENTRY,
        outDir,
        emptyOutDir: true,
        minify: false,
        rolldownOptions: { output: { codeSplitting: false, entryFileNames: "render.mjs" } },
      },
    });
    const entry = pathToFileURL(join(outDir, "render.mjs")).href;
    return await withDomGlobals(async (window) => {
      const { LANGUAGES, VERSION_TOKEN } = (await import(entry)) as RenderModule;
      // The version comes from the host at run time: the markup carries a token in its place.
      Object.assign(window, { __LARKSPAN__: { settings: { version: VERSION_TOKEN } } });
      const screens: Record<string, string> = {};
      for (const language of LANGUAGES) {
        // A fresh copy of the modules per language: their stores start from that language.
        const module = (await import(`${entry}?language=${language}`)) as RenderModule;
        // Without the image hints React puts first: the hint is no element of the screen.
        const markup = (await module.renderLoginScreen(language)).replace(/<link rel="preload"[^>]*\/>/g, "");
        // The page's policy drops style attributes in parsed markup: such an element would
        // stay unstyled once adopted.
        if (/\sstyle=/.test(markup)) throw new Error(`the ${language} login screen has a style attribute`);
        if (!markup.includes('class="login"')) throw new Error(`no ${language} login screen rendered`);
        screens[language] = markup;
      }
      return screens;
    });
  } finally {
    await rm(outDir, { recursive: true, force: true });
  }
}

/** The classic script that shows the prerendered login screen; without screens it does nothing. */
export function buildFirstScreen(screens: Record<string, string>): Promise<string> {
  return buildClassicScript(FIRST_SCREEN_ENTRY, FIRST_SCREEN_FILE, {
    __LOGIN_SCREENS__: JSON.stringify(screens),
  });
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

/** /first-screen.js: the login screen drawn before the interface runs (a no-op in development). */
function firstScreen(): Plugin {
  return {
    name: "larkspan-first-screen",
    configureServer(server) {
      server.middlewares.use("/" + FIRST_SCREEN_FILE, (_request, response, next) => {
        buildFirstScreen({}).then((code) => {
          response.setHeader("Content-Type", "text/javascript");
          response.end(code);
        }, next);
      });
    },
    // The built page preloads the interface's bundle; /first-screen.js runs it once the
    // prerendered screen is painted.
    transformIndexHtml: {
      order: "post",
      handler(html, context) {
        if (!context.bundle) return html;
        const entry = /<script type="module" crossorigin src="([^"]+)"><\/script>/;
        const found = entry.exec(html);
        if (!found) throw new Error("index.html has no interface entry script");
        // The faces the login screen draws with, fetched beside the scripts, so its first
        // frame has them instead of swapping them in a frame later.
        const fonts = Object.keys(context.bundle)
          .filter((name) => /rem-latin-800-normal-[^/]*\.woff2$/.test(name))
          .concat("assets/space-grotesk-700.ttf")
          .map((name) => `<link rel="preload" as="font" crossorigin href="./${name}">`);
        return html.replace(
          found[0],
          `<link rel="modulepreload" crossorigin href="${found[1]}" data-interface>\n    ${fonts.join("\n    ")}`,
        );
      },
    },
    async generateBundle() {
      const source = await buildFirstScreen(await renderLoginScreens());
      this.emitFile({ type: "asset", fileName: FIRST_SCREEN_FILE, source });
    },
  };
}

export default defineConfig({
  // The host serves the page from compiled-in assets; keep every URL relative.
  base: "./",
  plugins: [react(), bridge(), firstScreen()],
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
