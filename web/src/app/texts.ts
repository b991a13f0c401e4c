// Texts the shell needs beyond the shared resource sets.
import { addTexts } from "../i18n";

addTexts("appExtra", {
  "en-US": { loading: "Loading" },
  "zh-CN": { loading: "加载中" },
});
