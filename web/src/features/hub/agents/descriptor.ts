// What the page knows of one agent, as one plain record: its row, its pairings, its entry in
// the profile set, its download, campaign and fast-mode rules, and the keys of its own texts.
// The hub reads these records and names no agent itself: a new agent is a file in this folder
// and a line in the registry. Every optional field is off (or the common rule) when absent.

/** Its entry in the profile set: the profile of its models, its badge, its default scene. */
export interface ProfileEntry {
  profile: string | null;
  badge: string | null;
  defaultScene?: string;
}

export type VersionField = "desktopVersion" | "cliVersion";

export interface AgentDescriptor {
  /** The id in commands, stored data, the profile set and text keys (`agents.<id>.name`). */
  id: string;
  /** The host catalogue's own id, where it differs (the host's change events use it). */
  hostId?: string;
  /** Built-in name and vendor: shown when the texts have none; telemetry's `agentName`. */
  name: string;
  vendor: string;
  logo: string;
  /** The logo fills its tile. */
  fullBleed: boolean;
  /** Applied to the logo as `--logo-scale`. */
  logoScale?: number;
  /** Connectable; otherwise it waits in the coming-soon dock. */
  supported: boolean;
  /** A desktop app (installed by `desktopInstalled`, opened with "Open App") or a command-line agent. */
  kind: "desktop" | "cli";
  /** The detection fields its version is read from, first match wins; both when absent. */
  versionFrom?: readonly VersionField[];
  profileEntry: ProfileEntry;

  // ---- connection ----
  /** Its key lives in a file of its own: connected only while that file is there (`authExists`). */
  authFile?: boolean;
  /** The agent that shares its configuration on the machine. */
  pairing?: {
    partner: string;
    /** A connect or disconnect of one counts for both in the disconnected memory. */
    linked?: boolean;
  };
  /**
   * Connects with a scene (GPT or domestic models). Its upgrade campaign goes through the scene
   * choice too, with the "Update Model" label; diagnostics of a domestic scene test its model.
   */
  scenes?: {
    /** A connect from the row asks for the scene first. */
    askFirst?: boolean;
    /** The connected row names its current scene, with "Switch Scene". */
    showCurrent?: boolean;
    /** A reconnect keeps the model of its Larkspan connection. */
    keepModel?: boolean;
  };
  /** Connect trusts its writer: the stored detection gets this evidence line instead of a new detection. */
  trustedWrite?: string;
  /** The slow-network notice joins its step text; on unless false. */
  slowNetworkNotice?: boolean;
  /** Its connects and disconnects ask for the design-tool plugin check. */
  figmaPlugin?: boolean;
  /** Its first connect marks the personal account's free trial. */
  freeTrial?: boolean;
  /** Its disconnect can give back its history (telemetry's `canRestoreHistory`). */
  restoresHistory?: boolean;
  /** It needs a restart after a disconnect, named so ("Restart {{name}}"). */
  restartName?: string;
  /** The host's `detect_codex` summary is about it: telemetry names it, its disconnect asks again. */
  summary?: boolean;
  /** The host can try it: the row menu offers "Try with". */
  tryable?: boolean;
  /** A failed launch whose message contains `match` offers its download with the text `textKey`. */
  launchNotFound?: { match: string; textKey: string };

  // ---- downloads ----
  download?: {
    /** Detected before its installer opens, to connect at once when it is there; on unless false. */
    detectFirst?: boolean;
    /** "May not be installed" shows from the start until a detection finds it, and cannot be closed. */
    hintUntilFound?: boolean;
    /** The success dialog offers its download when the connect did not find it. */
    offerAfterConnect?: boolean;
    /**
     * The banner while the user installs it: its own title and text, or with `installerHelp` the
     * help to finish by hand (the installer's fallback address included). The common banner else.
     */
    awaiting?: { titleKey: string; textKey?: string; installerHelp?: boolean };
  };

  // ---- model-upgrade campaigns and fast mode ----
  /**
   * It takes part in the upgrade campaigns: its default stage is "update_model", its campaign
   * memory is kept, and its prompts show even with another key or nothing connected.
   */
  campaign?: {
    /** The campaign id while no announcement is active for it. */
    fallbackId: string;
    /** The prompt offers "Update now" (the update-model download). */
    updateNow?: boolean;
    /** The prompt offers the setup guide, which names and downloads this (desktop) agent. */
    guide?: string;
  };
  /** Its row carries the fast-mode switch; fast-mode telemetry names it. */
  fastMode?: boolean;
  /** Its row carries the "Chinese localization" button on Windows. */
  localization?: boolean;

  /** Keys of its own texts where they differ from the common ones. */
  texts?: {
    disconnectItem?: string;
    disconnectTitle?: string;
    disconnectConfirm?: string;
  };
}
