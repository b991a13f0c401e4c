// The resource sets are the contract between the interface code and its texts: components call
// t("namespace.key") by these exact names, so the key table (keyTable.json) is the authority they are checked against.

import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { Trans } from "react-i18next";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import {
  changeLanguage,
  chooseStartLanguage,
  currentLanguage,
  i18n,
  initI18n,
  LOCALE_STORAGE_KEY,
  localizedPair,
  normalizeLanguage,
} from "./index";
import keyTable from "./keyTable.json";
import enUS from "./locales/en-US.json";
import zhCN from "./locales/zh-CN.json";

// Namespace → key count and keys (nested groups written as dotted paths); the count checks the
// table itself.
const NAMESPACES = Object.entries(keyTable).map(([namespace, [count, keys]]) => [namespace, count as number, keys as string] as const);

const PLACEHOLDERS = new Set(
  ("name count detail message amount value path version total title taskId seconds provider percent model " +
    "maxMb downloaded action until to step recent reason package off n mode minutes logs label from feature " +
    "error email agentId").split(" "),
);

// Keys whose languages differ in placeholders on purpose.
const PLACEHOLDER_EXCEPTIONS: Record<string, { en: string[]; zh: string[] }> = {
  "explore.foldValue": { en: ["off"], zh: ["fold"] },
  "desktopReward.c2cSuccessLead": { en: ["amount"], zh: [] },
};

// The only keys with markup, and the tag each one uses.
const MARKUP: Record<string, string> = {
  "desktopReward.lead": "0",
  "desktopReward.c2cLead": "0",
  "claudeGuide.step1Desktop": "1",
  "claudeGuide.step1Cli": "1",
  "successModal.restartHint": "1",
  "disconnect.confirmRestoreLead": "1",
  "historyModal.confirmLead": "1",
};

type Tree = { [key: string]: string | Tree };

function flatten(tree: Tree, prefix = "", out = new Map<string, unknown>()): Map<string, unknown> {
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix + name;
    if (value !== null && typeof value === "object" && !Array.isArray(value)) flatten(value, key + ".", out);
    else out.set(key, value);
  }
  return out;
}

const en = flatten(enUS as Tree);
const zh = flatten(zhCN as Tree);
const text = (set: Map<string, unknown>, key: string) => set.get(key) as string;
const placeholders = (s: string) => [...s.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
const tags = (s: string) => [...s.matchAll(/<\/?(\d+)>/g)].map((m) => m[0]).sort();

describe("resource sets", () => {
  it("the key table itself adds up to 675 keys in 45 namespaces", () => {
    expect(NAMESPACES).toHaveLength(45);
    for (const [namespace, count, keys] of NAMESPACES) {
      expect(keys.split(" "), namespace).toHaveLength(count);
    }
    expect(NAMESPACES.reduce((sum, [, count]) => sum + count, 0)).toBe(675);
  });

  it.each([
    ["en-US", en],
    ["zh-CN", zh],
  ])("%s holds exactly the keys of the table", (_language, set) => {
    const expected = NAMESPACES.flatMap(([namespace, , keys]) => keys.split(" ").map((k) => `${namespace}.${k}`));
    expect([...set.keys()].sort()).toEqual(expected.sort());
    for (const [namespace, count] of NAMESPACES) {
      expect([...set.keys()].filter((k) => k.startsWith(namespace + ".")), namespace).toHaveLength(count);
    }
  });

  it("both languages have the same keys", () => {
    expect([...zh.keys()].sort()).toEqual([...en.keys()].sort());
  });

  it.each([
    ["en-US", en],
    ["zh-CN", zh],
  ])("%s has a non-empty text at every key and no broken placeholder braces", (_language, set) => {
    for (const [key, value] of set) {
      expect(typeof value, key).toBe("string");
      expect((value as string).trim(), key).not.toBe("");
      // a single-brace or misspelt placeholder would be shown to the user verbatim
      expect((value as string).replace(/\{\{\w+\}\}/g, ""), key).not.toMatch(/[{}]/);
    }
  });

  it("each key uses the same placeholders in both languages, except the documented ones", () => {
    for (const key of en.keys()) {
      const exception = PLACEHOLDER_EXCEPTIONS[key];
      if (exception) {
        expect(placeholders(text(en, key)), key).toEqual(exception.en);
        expect(placeholders(text(zh, key)), key).toEqual(exception.zh);
      } else {
        expect(placeholders(text(zh, key)), key).toEqual(placeholders(text(en, key)));
      }
    }
  });

  it("uses only the known placeholder names", () => {
    const used = new Set([...en.values(), ...zh.values()].flatMap((s) => placeholders(s as string)));
    used.delete("fold"); // the Chinese discount figure, passed next to `off`
    expect([...used].filter((name) => !PLACEHOLDERS.has(name))).toEqual([]);
  });

  it("markup tags appear only in the documented keys, balanced and alike in both languages", () => {
    for (const key of en.keys()) {
      const tag = MARKUP[key];
      const expected = tag ? [`</${tag}>`, `<${tag}>`] : [];
      expect(tags(text(en, key)), key).toEqual(expected);
      expect(tags(text(zh, key)), key).toEqual(expected);
      if (tag) {
        for (const s of [text(en, key), text(zh, key)]) {
          expect(s.indexOf(`<${tag}>`), key).toBeLessThan(s.indexOf(`</${tag}>`));
        }
      }
    }
  });

  const FIXED_TEXTS: Record<string, [english: string, chinese: string]> = {
    "common.chinese": ["Simplified Chinese", "简体中文"],
    "brand.tagline": ["Try global agents in one click, no subscriptions", "免订阅，一键尝鲜全球 Agents"],
    "login.phoneInvalid": ["Enter a valid 6-15 digit phone number", "手机号格式不正确，请输入 6-15 位数字"],
    "login.inviteLabel": ["Invite Code (Optional)", "邀请码（选填）"],
    "account.copyAccount": ["Copy account: {{email}}", "复制账号：{{email}}"],
    "wallet.refreshBalanceTitle": ["Top-up delayed? Click to refresh balance", "充值到账有延迟？点击刷新余额"],
    "trust.lowRate": ["Up to 90% off", "低至 1 折"],
    "steps.status": ["Step {{step}}/{{total}} · {{label}}", "步骤 {{step}}/{{total}} · {{label}}"],
    "steps.slowNetSuffix": [" · Slow network, please wait…", "，网络较慢请稍候…"],
    "toast.comingSoon": ["{{name}} support is coming soon", "{{name}} 即将支持，敬请期待"],
    "banner.claudeNotFound": ["Claude Desktop was not found. Download and install it first. ", "未找到Claude客户端，请先下载并安装。"],
    "banner.segSelfDownload": [" to download manually, or ", "自行下载，或"],
    "errors.rateLimited": ["Too many requests. Try again later.", "操作过于频繁，请稍后再试。"],
    "errors.sessionExpired": ["Your session has expired. Please log in again.", "登录已过期，请重新登录。"],
    "modal.gotIt": ["Got It", "我知道了"],
    "disconnect.confirmLead": ["This disconnects Larkspan from {{name}}.", "此操作会将 Larkspan 与 {{name}}的连接断开。"],
    "successModal.restartHint": ["Restart <1>{{name}}</1> for the change to take effect.", "重启 <1>{{name}}</1> 后生效"],
    "claudeGuide.step1Cli": ["Run <1>claude update</1> in your terminal", "终端输入 <1>claude update</1>"],
    "connectSceneModal.title": ["Choose a model for Codex", "请选择接入 Codex 的模型"],
    "agentRow.notInstalled": ["Not installed. ", "未安装，"],
    "agentRow.fastModeTip": ["1.5–2.5× faster responses with higher credit usage", "1.5~2.5倍响应速度，同时增加用量消耗"],
    "explore.liveDiscount": ["Live discount: {{name}} {{value}}", "实时折扣：{{name}} {{value}}"],
    "agents.claude-cli.name": ["Claude Code CLI", "Claude Code 命令行"],
    "agents.kimi-code.vendor": ["Moonshot AI's official command-line agent", "Moonshot AI 官方 Agent 命令行"],
    "accountExtra.loggedIn": ["Signed-in account", "已登录账号"],
    "banner.agentGuideOpenedText": [
      'Follow the page to finish installing, then come back and click "Connect Larkspan".',
      "请按页面完成安装；安装完成后回到这里点击「连接 Larkspan」即可。",
    ],
    "diagnose.issueEnvConflicts": [
      "Found {{count}} global environment variable(s) that may override Larkspan's {{name}} configuration. " +
        "Review them, then restart your terminal or app.",
      "检测到 {{count}} 个全局环境变量可能覆盖 Larkspan 写入的 {{name}} 配置，请检查后重启终端或应用。",
    ],
    "failModal.genericStep": [
      "Setup could not be completed. Click Reconnect to retry, or contact support if the problem persists.",
      "接入未完成，请点击“重新连接”重试；如果仍然失败，请联系客服排查。",
    ],
  };

  it.each(Object.entries(FIXED_TEXTS))("%s reads as fixed", (key, [english, chinese]) => {
    expect(text(en, key)).toBe(english);
    expect(text(zh, key)).toBe(chinese);
  });
});

describe("normalizeLanguage", () => {
  it.each<[unknown, string | null]>([
    ["zh-CN", "zh-CN"],
    ["en-US", "en-US"],
    ["zh-TW", "zh-CN"],
    ["ZH-hant-HK", "zh-CN"],
    ["zh", "zh-CN"],
    ["en-GB", "en-US"],
    ["EN", "en-US"],
    ["fr", null],
    ["de-DE", null],
    ["", null],
    [null, null],
    [undefined, null],
    [42, null],
  ])("%j -> %j", (tag, expected) => {
    expect(normalizeLanguage(tag)).toBe(expected);
  });
});

describe("chooseStartLanguage", () => {
  afterEach(() => window.localStorage.clear());

  it.each<[string, string | null, string[], string | undefined, string]>([
    ["a stored zh-TW selects Chinese", "zh-TW", ["en-US"], "en-US", "zh-CN"],
    ["a stored choice beats the browser", "en-US", ["zh-CN"], "zh-CN", "en-US"],
    ["a stored fr is ignored, the browser languages decide", "fr", ["zh-HK", "en-US"], "en-US", "zh-CN"],
    ["the first browser language that matches wins", null, ["de-DE", "en-GB"], "zh-CN", "en-US"],
    ["then the browser language", "fr", ["de-DE", "ja"], "zh-SG", "zh-CN"],
    ["otherwise English", null, ["de-DE"], "fr-FR", "en-US"],
    ["nothing at all gives English", null, [], undefined, "en-US"],
  ])("%s", (_name, stored, preferred, browser, expected) => {
    expect(chooseStartLanguage(stored, preferred, browser)).toBe(expected);
  });

  it("reads the stored choice from local storage by default", () => {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, "zh-TW");
    expect(chooseStartLanguage()).toBe("zh-CN");
  });
});

describe("localizedPair", () => {
  it.each<[string, Parameters<typeof localizedPair>[0], "zh-CN" | "en-US", string]>([
    ["Chinese picks zh", { zh: "中", en: "E" }, "zh-CN", "中"],
    ["English picks en", { zh: "中", en: "E" }, "en-US", "E"],
    ["a missing zh falls back to en", { en: "E" }, "zh-CN", "E"],
    ["an empty zh falls back to en", { zh: "", en: "E" }, "zh-CN", "E"],
    ["a missing en falls back to zh", { zh: "中", en: null }, "en-US", "中"],
    ["nothing gives the empty text", {}, "en-US", ""],
    ["no pair gives the empty text", null, "zh-CN", ""],
  ])("%s", (_name, pair, language, expected) => {
    expect(localizedPair(pair, language)).toBe(expected);
  });
});

describe("the running language", () => {
  beforeAll(async () => {
    await initI18n("en-US");
  });

  afterEach(async () => {
    vi.restoreAllMocks();
    vi.useRealTimers();
    await changeLanguage("en-US");
    window.localStorage.clear();
  });

  it("starts in the given language and marks the document", () => {
    expect(currentLanguage()).toBe("en-US");
    expect(document.documentElement.lang).toBe("en-US");
  });

  it("fills the discount figure of 2 folds per language", async () => {
    const values = { off: 80, fold: "2" };
    expect(i18n.t("explore.foldValue", values)).toBe("80% off");
    await changeLanguage("zh-CN");
    expect(i18n.t("explore.foldValue", values)).toBe("2折");
  });

  it("switching persists the language and sets the document language", async () => {
    await changeLanguage("zh-CN");
    expect(currentLanguage()).toBe("zh-CN");
    expect(window.localStorage.getItem(LOCALE_STORAGE_KEY)).toBe("zh-CN");
    expect(document.documentElement.lang).toBe("zh-CN");
    expect(i18n.t("agents.codex-desktop.name")).toBe("Codex 客户端");
  });

  it("choosing the current language again does nothing and writes nothing", async () => {
    await changeLanguage("zh-CN");
    const write = vi.spyOn(Storage.prototype, "setItem");
    const changed = vi.fn();
    i18n.on("languageChanged", changed);
    await changeLanguage("zh-CN");
    i18n.off("languageChanged", changed);
    expect(write).not.toHaveBeenCalled();
    expect(changed).not.toHaveBeenCalled();
  });

  it("a second switch while one is running is ignored", async () => {
    const first = changeLanguage("zh-CN");
    const second = changeLanguage("en-US");
    await Promise.all([first, second]);
    expect(currentLanguage()).toBe("zh-CN");
  });

  it("cross-fades the root after a switch, unless reduced motion is asked for", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "requestAnimationFrame"] });
    const root = document.documentElement;
    await changeLanguage("zh-CN");
    expect(root.classList.contains("langSwapFade")).toBe(false);
    vi.advanceTimersByTime(40); // two animation frames
    expect(root.classList.contains("langSwapFade")).toBe(true);
    vi.advanceTimersByTime(200);
    expect(root.classList.contains("langSwapFade")).toBe(false);

    vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("reduce") }));
    await changeLanguage("en-US");
    vi.advanceTimersByTime(40);
    expect(root.classList.contains("langSwapFade")).toBe(false);
    vi.unstubAllGlobals();
  });

  it("falls back to English for a key missing in Chinese", async () => {
    i18n.addResource("en-US", "translation", "test.onlyEnglish", "Only English");
    await changeLanguage("zh-CN");
    expect(i18n.t("test.onlyEnglish")).toBe("Only English");
  });

  it("fills run-time keys and inserts values as plain text", async () => {
    expect(i18n.exists("hostError.agent.unsupported")).toBe(true);
    expect(i18n.exists("hostError.agent.noSuchCode")).toBe(false);
    expect(i18n.t("hostError.agent.unsupported", { agentId: "<x>" })).toBe(
      "This version doesn't support this agent yet: <x>.",
    );
    expect(i18n.t("runtimeModal.title.ready")).toBe("Runtime ready");
    expect(i18n.t("taskResult.changes.localize.writeScripts")).toBe("Write the localization scripts");
  });

  it("renders numbered markup through the given component", async () => {
    const render = () =>
      renderToStaticMarkup(
        createElement(Trans, {
          i18n,
          i18nKey: "successModal.restartHint",
          values: { name: "Codex" },
          components: { 1: createElement("b") },
        }),
      );
    expect(render()).toBe("Restart <b>Codex</b> for the change to take effect.");
    await changeLanguage("zh-CN");
    expect(render()).toBe("重启 <b>Codex</b> 后生效");
  });
});
