// Texts the sign-in form needs beyond the shared resource sets.
import { addTexts } from "../../i18n";

addTexts("loginExtra", {
  "en-US": { noSession: "Sign-in did not return an account. Try again." },
  "zh-CN": { noSession: "登录未返回账号信息，请重试。" },
});
