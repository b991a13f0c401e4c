// The branding overlay, evaluated as the classic script it is in a fresh jsdom page.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";
import { afterEach, describe, expect, it } from "vitest";

const brandSource = readFileSync(
  resolve(dirname(fileURLToPath(import.meta.url)), "..", "public/brand.js"),
  "utf8",
);
const MARK = "./brand/mark.svg";

interface BrandPage {
  window: any;
  document: Document;
  /** The overlay's 1200 ms tick, run by hand. */
  tick(): void;
  interval: number | undefined;
  /** Whether the tick's interval is currently set. */
  ticking: boolean;
}

const open: JSDOM[] = [];
afterEach(() => open.splice(0).forEach((dom) => dom.window.close()));

/** Evaluates the overlay while the page is still loading, as index.html does. */
function start(body: string, prepare?: (window: any) => void): BrandPage {
  const dom = new JSDOM(`<!doctype html><html><head><title>page</title></head><body>${body}</body></html>`, {
    runScripts: "outside-only",
  });
  open.push(dom);
  const window = dom.window as any;
  const page: BrandPage = { window, document: window.document, tick: () => {}, interval: undefined, ticking: false };
  window.setInterval = (fn: () => void, ms: number) => {
    page.tick = fn;
    page.interval = ms;
    page.ticking = true;
    return 1;
  };
  window.clearInterval = () => {
    page.ticking = false;
  };
  prepare?.(window);
  window.eval(brandSource);
  return page;
}

async function load(body: string, prepare?: (window: any) => void): Promise<BrandPage> {
  const page = start(body, prepare);
  if (page.document.readyState === "loading") {
    await new Promise((done) => page.document.addEventListener("DOMContentLoaded", done));
  }
  return page;
}

/** Lets the mutation observer's pass run. */
const observed = () => new Promise((done) => setTimeout(done, 0));

function recordChanges(page: BrandPage): () => MutationRecord[] {
  const records: MutationRecord[] = [];
  const observer = new page.window.MutationObserver((batch: MutationRecord[]) => records.push(...batch));
  observer.observe(page.document.documentElement, {
    subtree: true,
    childList: true,
    attributes: true,
    characterData: true,
  });
  return () => [...records, ...observer.takeRecords()];
}

describe("brand.js start", () => {
  it("adds one style element with the word-mark face and rule, and ticks every 1200 ms", async () => {
    const page = await load("");
    page.window.eval(brandSource);
    const styles = page.document.head.querySelectorAll("style");
    expect(styles).toHaveLength(1);
    const css = styles[0].textContent ?? "";
    expect(css).toContain("font-family:'VozovIzivu';src:url('./assets/space-grotesk-700.ttf') format('truetype')");
    expect(css).toContain("font-display:swap");
    expect(css).toContain(
      ".wordmark,.topWordmark{font-family:'VozovIzivu','Space Grotesk',Inter,-apple-system,'PingFang SC',sans-serif!important",
    );
    expect(css).toContain("letter-spacing:-.02em!important;text-transform:none!important");
    expect(page.interval).toBe(1200);
    expect(page.document.title).toBe("Larkspan");
  });

  it("runs its first pass at content load, or at once when loaded later", async () => {
    const loading = start("<p>Pellora</p>");
    expect(loading.document.body.textContent).toBe("Pellora");
    await new Promise((done) => loading.document.addEventListener("DOMContentLoaded", done));
    expect(loading.document.body.textContent).toBe("Larkspan");

    const late = await load("", (window) =>
      Object.defineProperty(window.document, "readyState", { configurable: true, value: "complete" }),
    );
    expect(late.document.title).toBe("Larkspan");
  });

  it("copes with a document that has no head and no body yet", async () => {
    const page = await load("", (window) => {
      window.document.head.remove();
      window.document.body.remove();
    });
    expect(page.document.documentElement.querySelector("style")).not.toBeNull();
    expect(() => page.tick()).not.toThrow();
    expect(page.document.title).toBe("");

    const body = page.document.createElement("body");
    body.innerHTML = '<span class="wordmark">PelloraRouter</span>';
    page.document.documentElement.appendChild(body);
    await observed();
    expect(body.innerHTML).toBe('<span class="wordmark">Larkspan</span>');
  });
});

describe("brand.js pass", () => {
  it.each([
    ["PelloraRouter", "Larkspan"],
    ["PELLORA", "Larkspan"],
    ["pellora", "Larkspan"],
    ["  Welcome to the pellora desktop  ", "Larkspan"],
    ["<b>Pellora</b><i>Router</i>", "Larkspan"],
    ["Larkspan", "Larkspan"],
    ["Acme", "Acme"],
  ])("word mark %j becomes %j", async (html, expected) => {
    const page = await load(`<div class="wordmark">${html}</div><h1 class="topWordmark">${html}</h1>`);
    for (const element of page.document.querySelectorAll(".wordmark,.topWordmark")) {
      expect(element.innerHTML).toBe(expected === "Acme" ? html : expected);
    }
  });

  it.each([
    ["Try PelloraRouter today", "Try Larkspan today"],
    ["PELLORAROUTER", "LarkspanROUTER"],
    ["Pellora and PELLORA", "Larkspan and Larkspan"],
    ["key pellora.desktop.session", "key pellora.desktop.session"],
    ["PeLLoRa", "PeLLoRa"],
  ])("text %j becomes %j", async (text, expected) => {
    const page = await load(`<p>${text}</p><div><span><em>${text}</em></span></div>`);
    expect(page.document.querySelector("p")!.textContent).toBe(expected);
    expect(page.document.querySelector("em")!.textContent).toBe(expected);
  });

  it("leaves comments and form values alone", async () => {
    const page = await load('<!--Pellora--><input value="Pellora">');
    expect(page.document.body.firstChild!.nodeValue).toBe("Pellora");
    expect(page.document.querySelector("input")!.value).toBe("Pellora");
  });

  const svgLogo = "data:image/svg+xml;utf8,<svg><path d='M31.4433 2z'/></svg>";
  it.each([
    ["a brand-mark image", '<img class="brandMark" src="./logo.png">', MARK],
    ["a brand-mark image with no source", '<img class="brandMark">', MARK],
    ["an inline logo with the path marker", `<img src="${svgLogo}">`, MARK],
    ["an inline logo with the layer name", '<img src="DATA:IMAGE/SVG+XML;utf8,<g id=Subtract>">', MARK],
    ["another inline svg", '<img src="data:image/svg+xml;utf8,<svg></svg>">', "data:image/svg+xml;utf8,<svg></svg>"],
    ["a png that mentions the marker", '<img src="data:image/png;Subtract">', "data:image/png;Subtract"],
    ["a plain image", '<img src="./avatar.png">', "./avatar.png"],
    ["an image without a source", "<img>", null],
  ])("%s", async (_name, html, expected) => {
    const page = await load(html);
    expect(page.document.querySelector("img")!.getAttribute("src")).toBe(expected);
  });

  it("puts the title back on the next tick", async () => {
    const page = await load("");
    page.document.title = "Pellora Router";
    page.tick();
    expect(page.document.title).toBe("Larkspan");
  });

  it("stops ticking on a quiet page and starts again with the next change", async () => {
    const page = await load('<p id="text">Larkspan</p>');
    await observed();
    page.tick();
    page.tick();
    expect(page.ticking).toBe(false);

    // A text change alone (no node added or removed) is seen at once, and ticks resume.
    page.document.getElementById("text")!.firstChild!.nodeValue = "Pellora";
    await observed();
    expect(page.document.getElementById("text")!.textContent).toBe("Larkspan");
    expect(page.ticking).toBe(true);
    page.document.title = "Pellora";
    page.tick();
    expect(page.document.title).toBe("Larkspan");
  });

  it("rebrands nodes the interface inserts later, through the observer", async () => {
    const page = await load('<div id="root"></div>');
    page.document.getElementById("root")!.innerHTML =
      '<header><img class="brandMark" src="x.svg"><span class="topWordmark">PELLORA</span></header><p>Pellora Desktop</p>';
    await observed();
    expect(page.document.getElementById("root")!.innerHTML).toBe(
      `<header><img class="brandMark" src="${MARK}"><span class="topWordmark">Larkspan</span></header><p>Larkspan Desktop</p>`,
    );
  });

  it("changes nothing on a page that is already branded", async () => {
    const page = await load(
      '<img class="brandMark" src="x.svg"><span class="wordmark">PelloraRouter</span><p>PELLORA</p>' +
        `<img src="${svgLogo}">`,
    );
    await observed();
    const changes = recordChanges(page);
    page.tick();
    await observed();
    expect(changes()).toEqual([]);
  });
});
