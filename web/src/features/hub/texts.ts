// Texts the hub needs beyond the shared resource sets.
import { addTexts } from "../../i18n";

addTexts("hubExtra", {
  "en-US": {
    nothingRestored: "Nothing needed restoring: there was no earlier configuration to bring back.",
    restoredNote: "Your configuration from before you connected is back. Changes made to it while Larkspan was connected were not kept.",
    replacedUnparsable: "Your old configuration file could not be read, so Larkspan replaced it. The old file is kept at {{path}}.",
    unreadableFile: "{{path}} cannot be read: it is not an ordinary file, or it is too large. Larkspan leaves it alone.",
  },
  "zh-CN": {
    nothingRestored: "无需恢复：连接前没有可恢复的原有配置。",
    restoredNote: "已恢复为接入前的配置；接入期间对该配置所做的修改未保留。",
    replacedUnparsable: "原配置文件无法解析，Larkspan 已将其替换。原文件保留在 {{path}}。",
    unreadableFile: "无法读取 {{path}}：它不是普通文件，或者过大。Larkspan 不会改动它。",
  },
});
