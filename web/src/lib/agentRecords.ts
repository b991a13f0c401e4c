// The records the host answers about agents, as the page reads them. They come from outside the
// page: fields are optional, and what is shown is checked first.

/** One agent's detection (`detect_agent`). */
export interface Detection {
  agentId: string;
  available?: boolean;
  cliInstalled?: boolean;
  desktopInstalled?: boolean;
  /** The agent's own file exists (diagnostics, the failure dialog). */
  configExists?: boolean;
  /** The agent's configuration holds a Larkspan connection; absent means not configured. */
  configuredForLarkspan?: boolean;
  authExists?: boolean;
  keyMatchesCurrentContext?: boolean;
  configuredModel?: string;
  configuredScene?: string;
  cliVersion?: string;
  desktopVersion?: string;
  installPath?: string | null;
  configPath?: string;
  evidence?: string[];
  platform?: string;
  /** The agent's files that are there but cannot be read (a FIFO, a device, a huge file). */
  unreadableFiles?: string[];
}

/** The Codex summary (`detect_codex`): telemetry only. */
export interface CodexSummary {
  platform?: string;
  native?: { available?: boolean; cliInstalled?: boolean; desktopInstalled?: boolean; configExists?: boolean };
  wsl?: { available?: boolean } | null;
}

/** What every connect sends (`install_codex_config`). */
export interface InstallOptions {
  agentId: string;
  target: "native";
  siteUrl: string;
  apiKey: string | null | undefined;
  modelApiBaseUrl: string | undefined;
  model: string;
  scene?: string;
  clientConfig: unknown;
}

export interface InstallResult {
  configPath?: string;
  apiBaseUrl?: string;
  backupPath?: string | null;
  envPersistence?: unknown[];
  catalogApplied?: boolean;
  catalogErrorStage?: string;
  catalogErrorMessage?: string;
  /** The agent's old file did not parse; it was backed up to `backupPath` and replaced. */
  replacedUnparsable?: boolean;
}

/** What `open_agent_install` may answer (this host answers null: the user installs by hand). */
export interface InstallerAnswer {
  installed?: boolean;
  installedByInstaller?: boolean;
  requiresManualAction?: boolean;
  fallbackDownloadUrl?: string;
}

/** A variable of the environment that overrides the agent's configuration. */
export interface EnvConflict {
  varName: string;
  varValue: string;
  sourcePath: string;
}

/** What happened to one file of the connection. */
export type FileOutcome =
  | "untouched"
  | "restored"
  | "merged"
  | "removed"
  | "deletedWhileConnected"
  | "unparsable"
  | "notMerged"
  | "backupMissing"
  | "noBackup";

export interface RestoredFile {
  outcome: FileOutcome;
  path: string;
  restoredFrom: string | null;
  /** Where the file as it was before the disconnect is kept, when it was. */
  keptAt: string | null;
  /** With "merged": the changes made while connected that were kept. */
  keptChanges?: number;
  /** Our keys the user changed while connected, which got their own earlier values back. */
  overridden?: string[];
  /** Copies of the file kept at reconnects. */
  setAside?: string[];
}

/** The answer to `restore_agent_config`. */
export interface RestoreAnswer {
  /** True only when every file of the connection is the user's again. */
  ok?: boolean;
  /** "no backup found" when nothing was given back. */
  message?: string;
  restoredFrom?: string | null;
  removed?: boolean;
  keptChanges?: number;
  files?: RestoredFile[];
  stateRestoreWarning?: string;
}
