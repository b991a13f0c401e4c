// Fixed values of the bridge, and the deployment settings read from the host's injection.
import { SESSION_STORAGE_KEY } from "../lib/loginSession";
import type { InjectedSettings } from "./types";

export const DEFAULT_SITE = "https://www.larkspan.ai";
export const DEFAULT_VERSION = "0.2.39";

export const SESSION_KEY = SESSION_STORAGE_KEY;
export const KEY_NAME = "Larkspan Desktop";
export const REGISTER_SOURCE = "larkspan-desktop";
export const DEFAULT_COUNTRY_CODE = "86";
export const DEFAULT_LANGUAGE = "zh-CN";
export const PROTECTED_PREFIX = "lkp1:";
export const SECRET_FIELDS = ["authToken", "apiKey"] as const;
export const OUTCOME_HEADER = "X-Larkspan-Outcome";
export const UPDATE_CHECK = "plugin:updater|check";
export const ERROR_MSG_LIMIT = 200;
export const PRODUCT_NAME = "Larkspan";

export interface BridgeSettings {
  /** The service site: account, auth and billing endpoints. */
  site: string;
  /** The model API base, without "/v1". */
  api: string;
  /** The client version reported to telemetry. */
  version: string;
}

function settingText(value: unknown, fallback: string): string {
  return typeof value === "string" && value !== "" ? value : fallback;
}

export function readSettings(injected: InjectedSettings | undefined): BridgeSettings {
  const given = injected || {};
  const site = settingText(given.siteUrl, DEFAULT_SITE);
  return {
    site,
    api: settingText(given.apiBaseUrl, site),
    version: settingText(given.version, DEFAULT_VERSION),
  };
}
