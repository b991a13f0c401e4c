// Texts the hub needs beyond the shared resource sets, added under their own group so the
// shared sets stay as they are.
import { i18n } from "../../i18n";

const TEXTS = {
  "en-US": {
    nothingRestored: "Nothing needed restoring: there was no earlier configuration to bring back.",
  },
  "zh-CN": {
    nothingRestored: "无需恢复：连接前没有可恢复的原有配置。",
  },
};

export function registerHubTexts(): void {
  for (const [language, texts] of Object.entries(TEXTS)) {
    i18n.addResourceBundle(language, "translation", { hubExtra: texts }, true, false);
  }
}

// The shared resources are loaded at start-up; add ours as soon as they are.
if (i18n.isInitialized) registerHubTexts();
else i18n.on("initialized", registerHubTexts);
