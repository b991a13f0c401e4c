// Texts outside the shared resource sets: each one follows the language, like every other text.
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { Splash } from "../app/Splash";
import "../app/texts";
import { checkForUpdate, UPDATE_TIMEOUT_MS } from "../app/useRemoteChecks";
import "../features/hub/texts";
import "../features/login/texts";
import { editEmail, editCode, setMethod, submit } from "../features/login/stores/loginForm";
import { invokeChecked } from "../lib/invoke";
import { shellStore } from "../lib/shell";
import { i18n, initI18n } from "./index";

const GROUPS = ["appExtra", "hubExtra", "loginExtra"];

function installHost(invoke: (cmd: string) => Promise<unknown>): void {
  (window as unknown as { __LARKSPAN__: unknown }).__LARKSPAN__ = { invoke };
}

beforeAll(async () => {
  await initI18n("zh-CN");
});

afterEach(() => vi.useRealTimers());

describe("extra text groups", () => {
  it.each(GROUPS)("%s has the same keys and placeholders in both languages, none empty", (group) => {
    const en = i18n.getResourceBundle("en-US", "translation")[group] as Record<string, string>;
    const zh = i18n.getResourceBundle("zh-CN", "translation")[group] as Record<string, string>;
    expect(Object.keys(zh).sort()).toEqual(Object.keys(en).sort());
    const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
    for (const key of Object.keys(en)) {
      expect(en[key].trim(), key).not.toBe("");
      expect(zh[key].trim(), key).not.toBe("");
      expect(placeholders(zh[key]), key).toEqual(placeholders(en[key]));
    }
  });
});

describe("texts that used to be English only, in a Chinese interface", () => {
  it("the session-expired error", async () => {
    installHost(() => Promise.reject("HTTP 401"));
    await expect(invokeChecked("get_wallet_balance")).rejects.toThrow("登录已过期，请重新登录。");
  });

  it("the update-check time-out", async () => {
    vi.useFakeTimers();
    installHost(() => new Promise(() => undefined));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const done = checkForUpdate();
    await vi.advanceTimersByTimeAsync(UPDATE_TIMEOUT_MS);
    await done;
    expect(String(warn.mock.calls[0]?.[1]?.error)).toContain("检查更新超时");
    warn.mockRestore();
  });

  it("the splash's label", () => {
    expect(renderToStaticMarkup(createElement(Splash))).toContain('aria-label="加载中"');
  });

  it("a sign-in that returns no account", async () => {
    installHost(async (cmd) => (cmd === "login_with_verification_code" ? null : null));
    setMethod("email");
    editEmail("user@example.com");
    editCode("123456");
    await submit(() => undefined);
    expect(shellStore.get().banner).toMatchObject({ kind: "error", title: "登录失败", text: "登录未返回账号信息，请重试。" });
  });
});
