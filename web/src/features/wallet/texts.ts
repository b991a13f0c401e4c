// Texts the wallet needs beyond the shared resource sets.
import { addTexts } from "../../i18n";

addTexts("walletExtra", {
  "en-US": { rememberedAt: "Updated {{time}}" },
  "zh-CN": { rememberedAt: "更新于 {{time}}" },
});
