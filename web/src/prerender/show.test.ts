import { beforeEach, describe, expect, it } from "vitest";
import { PRERENDERED_ATTRIBUTE, VERSION_TOKEN, holdsSession, showPrerendered, type ShowContext } from "./show";

const SCREENS = {
  "en-US": `<div class="screen"><p>Log In</p><p>v${VERSION_TOKEN}</p></div>`,
  "zh-CN": `<div class="screen"><p>登录</p><p>v${VERSION_TOKEN}</p></div>`,
};

describe("holdsSession", () => {
  it.each([
    [null, false],
    ["", false],
    ["null", false],
    ["[1]", false],
    ["\"text\"", false],
    ["{broken", false],
    ['{"authToken":"lkp1:x"}', true],
    ["{}", true],
  ])("%j → %s", (text, expected) => {
    expect(holdsSession(text)).toBe(expected);
  });
});

describe("showPrerendered", () => {
  let root: HTMLElement;
  const context = (part: Partial<ShowContext> = {}): ShowContext => ({
    root,
    language: "en-US",
    version: "1.2.3",
    sessionStored: false,
    ...part,
  });

  beforeEach(() => {
    document.body.innerHTML = '<div id="root"></div>';
    root = document.getElementById("root")!;
  });

  it("shows the language's screen with the version, inert until adopted", () => {
    expect(showPrerendered(SCREENS, context({ language: "zh-CN" }))).toBe("zh-CN");
    expect(root.textContent).toBe("登录v1.2.3");
    expect(root.getAttribute(PRERENDERED_ATTRIBUTE)).toBe("zh-CN");
    expect(root.hasAttribute("inert")).toBe(true);
    expect(document.documentElement.lang).toBe("zh-CN");
  });

  it("puts the version in as text, never as markup", () => {
    showPrerendered(SCREENS, context({ version: '<img src=x onerror="alert(1)">&' }));
    expect(root.querySelector("img")).toBeNull();
    expect(root.textContent).toBe('Log Inv<img src=x onerror="alert(1)">&');
  });

  type Adjust = (context: ShowContext) => ShowContext;
  it.each<[string, Adjust]>([
    ["a stored session", (context) => ({ ...context, sessionStored: true })],
    ["no root", (context) => ({ ...context, root: null })],
    ["a root already drawn", (context) => (root.append("x"), context)],
    ["no markup for the language", (context) => ({ ...context, language: "zh-CN" })],
  ])("shows nothing with %s", (_, adjust) => {
    const screens = { "en-US": SCREENS["en-US"] };
    const adjusted = adjust(context());
    const before = root.innerHTML;
    expect(showPrerendered(screens, adjusted)).toBeNull();
    expect(root.innerHTML).toBe(before);
    expect(root.hasAttribute(PRERENDERED_ATTRIBUTE)).toBe(false);
    expect(root.hasAttribute("inert")).toBe(false);
  });
});
