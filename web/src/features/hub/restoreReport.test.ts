import { describe } from "vitest";
import { eachGives } from "../../../test/cases";
import { readRestore, type RestoreReport } from "./restoreReport";

const CONFIG = "/h/.codex/config.toml";
const AUTH = "/h/.codex/auth.json";

const report = (fields: Partial<RestoreReport>): RestoreReport => ({
  restored: true,
  nothing: false,
  incomplete: false,
  keptChanges: 0,
  notes: [],
  overridden: [],
  configPath: CONFIG,
  ...fields,
});

describe("the host's restore answer", () => {
  eachGives("%s", (_name: string, answer: unknown) => readRestore(answer), [
    [
      "a merge that kept changes made while connected",
      {
        files: [
          { outcome: "merged", path: CONFIG, restoredFrom: `${CONFIG}.bak.1`, keptAt: `${CONFIG}.bak.2`, keptChanges: 3 },
          { outcome: "restored", path: AUTH, restoredFrom: `${AUTH}.bak.1`, keptAt: null },
        ],
        keptChanges: 3,
        ok: true,
        restoredFrom: `${CONFIG}.bak.1`,
      },
      report({ keptChanges: 3 }),
    ],
    ["a file we created, removed", { ok: true, removed: true, restoredFrom: null }, report({ configPath: null })],
    [
      "nothing to give back",
      { ok: false, message: "no backup found" },
      report({ restored: false, nothing: true, configPath: null }),
    ],
    [
      "nothing given back while a file still holds the connection",
      { ok: false, message: "no backup found", files: [{ outcome: "noBackup", path: CONFIG, restoredFrom: null, keptAt: null }] },
      report({ restored: false, incomplete: true, notes: [{ outcome: "noBackup", path: CONFIG, keptAt: null }] }),
    ],
    [
      "changes that could not be merged and a backup that is gone",
      {
        files: [
          { outcome: "notMerged", path: CONFIG, restoredFrom: `${CONFIG}.bak.1`, keptAt: `${CONFIG}.bak.9` },
          { outcome: "backupMissing", path: AUTH, restoredFrom: null, keptAt: `${AUTH}.bak.9` },
        ],
        keptChanges: 0,
        ok: false,
      },
      report({
        restored: false,
        incomplete: true,
        notes: [
          { outcome: "notMerged", path: CONFIG, keptAt: `${CONFIG}.bak.9` },
          { outcome: "backupMissing", path: AUTH, keptAt: `${AUTH}.bak.9` },
        ],
      }),
    ],
    [
      "a file deleted while connected and one that no longer parsed",
      {
        files: [
          { outcome: "deletedWhileConnected", path: CONFIG, restoredFrom: `${CONFIG}.bak.1`, keptAt: null },
          { outcome: "unparsable", path: AUTH, restoredFrom: `${AUTH}.bak.1`, keptAt: `${AUTH}.bak.9` },
        ],
        keptChanges: 0,
        ok: true,
      },
      report({
        notes: [
          { outcome: "deletedWhileConnected", path: CONFIG, keptAt: null },
          { outcome: "unparsable", path: AUTH, keptAt: `${AUTH}.bak.9` },
        ],
      }),
    ],
    [
      "changes to our keys replaced by the user's own values",
      {
        files: [
          { outcome: "merged", path: CONFIG, restoredFrom: null, keptAt: `${CONFIG}.bak.9`, keptChanges: 1, overridden: ["model", "model_providers.larkspan"] },
          { outcome: "restored", path: AUTH, restoredFrom: null, keptAt: null, overridden: ["OPENAI_API_KEY", 7, ""] },
        ],
        keptChanges: 1,
        ok: true,
      },
      report({
        keptChanges: 1,
        overridden: [
          { path: CONFIG, keys: ["model", "model_providers.larkspan"], keptAt: `${CONFIG}.bak.9` },
          { path: AUTH, keys: ["OPENAI_API_KEY"], keptAt: null },
        ],
      }),
    ],
    // The answer crosses from outside: odd fields are ignored, never shown.
    [
      "an ok answer that still lists a file holding the connection",
      { ok: true, files: [{ outcome: "noBackup", path: CONFIG }] },
      report({ restored: false, incomplete: true, notes: [{ outcome: "noBackup", path: CONFIG, keptAt: null }] }),
    ],
    [
      "malformed fields",
      {
        ok: true,
        keptChanges: "3",
        files: [
          null,
          7,
          { outcome: "notMerged" },
          { outcome: "<b>odd</b>", path: CONFIG, overridden: "model" },
          { outcome: "unparsable", path: AUTH, keptAt: 5 },
        ],
      },
      report({ notes: [{ outcome: "unparsable", path: AUTH, keptAt: null }] }),
    ],
    ["a count that is not a count", { ok: true, keptChanges: -2, files: "all" }, report({ configPath: null })],
    ["a fractional count", { ok: true, keptChanges: 1.5 }, report({ configPath: null })],
    ["no answer at all", null, report({ configPath: null })],
  ]);
});
