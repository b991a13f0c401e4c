// Texts the hub needs beyond the shared resource sets.
import { addTexts } from "../../i18n";

addTexts("hubExtra", {
  "en-US": {
    nothingRestored: "Nothing needed restoring: there was no earlier configuration to bring back.",
    restoredNote: "Your own configuration is back.",
    keptChanges_one: "{{count}} change made while Larkspan was connected was kept.",
    keptChanges_other: "{{count}} changes made while Larkspan was connected were kept.",
    notAllRestored: "Not every file could be given back as it was: the dialog names them.",
    noteDeletedWhileConnected: "{{file}} was deleted while Larkspan was connected; your version from before is back.",
    noteUnparsable: "{{file}} could no longer be read, so your version from before you connected is back.",
    noteNotMerged:
      "The changes made to {{file}} while Larkspan was connected could not be merged, so your version from before is back.",
    noteBackupMissing:
      "The backup of {{file}} from before you connected is missing, so your version could not be given back. Larkspan's settings were taken out of the file.",
    noteNoBackup: "{{file}} still holds Larkspan's connection, and no backup of your own version was found.",
    noteKeptAt: "The file as it was is kept at {{path}}.",
    noteOverridden: "Your change to {{keys}} was replaced by your own earlier value; the file as it was is kept at {{path}}.",
    noteOverriddenNoCopy: "Your change to {{keys}} in {{file}} was replaced by your own earlier value.",
    replacedUnparsable: "Your old configuration file could not be read, so Larkspan replaced it. The old file is kept at {{path}}.",
    unreadableFile: "{{path}} cannot be read: it is not an ordinary file, or it is too large. Larkspan leaves it alone.",
  },
  "zh-CN": {
    nothingRestored: "无需恢复：连接前没有可恢复的原有配置。",
    restoredNote: "已恢复为你自己的配置。",
    keptChanges_one: "已保留接入期间所做的 {{count}} 处修改。",
    keptChanges_other: "已保留接入期间所做的 {{count}} 处修改。",
    notAllRestored: "部分文件未能恢复原样，请查看对话框中列出的文件。",
    noteDeletedWhileConnected: "{{file}} 在接入期间被删除，已恢复为接入前的版本。",
    noteUnparsable: "{{file}} 已无法解析，已恢复为接入前的版本。",
    noteNotMerged: "接入期间对 {{file}} 所做的修改无法合并，已恢复为接入前的版本。",
    noteBackupMissing: "{{file}} 接入前的备份已丢失，无法恢复你的版本；已从该文件中移除 Larkspan 的设置。",
    noteNoBackup: "{{file}} 仍保留着 Larkspan 的接入配置，且未找到你自己版本的备份。",
    noteKeptAt: "断开前的文件保留在 {{path}}。",
    noteOverridden: "你对 {{keys}} 的修改已被你自己先前的值替换；断开前的文件保留在 {{path}}。",
    noteOverriddenNoCopy: "你在 {{file}} 中对 {{keys}} 的修改已被你自己先前的值替换。",
    replacedUnparsable: "原配置文件无法解析，Larkspan 已将其替换。原文件保留在 {{path}}。",
    unreadableFile: "无法读取 {{path}}：它不是普通文件，或者过大。Larkspan 不会改动它。",
  },
});
