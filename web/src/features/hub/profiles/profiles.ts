// The model profile set: which model each agent is connected with, the Codex scenes, and the
// model-upgrade campaigns. The embedded set is in force unless a remote copy replaces it; its
// models come from profileSet.json, each agent's entry from that agent's descriptor.
import { currentLanguage, localizedPair, type LocalizedPair } from "../../../i18n";
import { createStore } from "../../../lib/store";
import { APP_VERSION } from "../../../lib/settings";
import { readStorage, removeStorage, writeStorage } from "../../../lib/storage";
import type { ProfileEntry } from "../agents/descriptor";
import { agentsWith, agentWith, CATALOG, catalogAgent, DEFAULT_AGENT, inCampaigns } from "../catalog";
import embedded from "./profileSet.json";

export type SceneKey = "pellora-gpt" | "pellora-domestic";

export interface CodexModel {
  id: string;
  displayName: string;
  capabilities: Record<string, unknown>;
  defaultReasoningLevel?: string;
  supportedReasoningLevels?: Array<{ effort: string; description: string }>;
  capabilityPreset?: string;
}

export interface Scene {
  defaultModel?: string;
  models?: CodexModel[];
  label?: LocalizedPair;
  description?: LocalizedPair;
}

export interface Profile {
  type?: string;
  defaultModel?: string;
  scenes?: Record<string, Scene>;
  [field: string]: unknown;
}

export type AgentEntry = ProfileEntry;

export interface Announcement {
  id: string;
  enabled: boolean;
  priority: number;
  startsAt: string | null;
  endsAt: string | null;
  target: {
    agentIds: string[];
    platforms: string[];
    minClientVersion: string | null;
    maxClientVersionExclusive: string | null;
  };
  text: LocalizedPair;
  textByAgent?: Record<string, LocalizedPair>;
  modelName?: LocalizedPair;
  displayWhen?: string;
  hideAfterConnect: boolean;
}

export interface ProfileSet {
  schemaVersion: number;
  revision: number;
  capabilityPresets: Record<string, unknown>;
  profiles: Record<string, Profile>;
  agents: Record<string, AgentEntry>;
  announcements: Announcement[];
}

const models = embedded as unknown as Omit<ProfileSet, "agents">;
export const EMBEDDED_PROFILE_SET: ProfileSet = {
  schemaVersion: models.schemaVersion,
  revision: models.revision,
  capabilityPresets: models.capabilityPresets,
  profiles: models.profiles,
  agents: Object.fromEntries(CATALOG.map((agent) => [agent.id, agent.profileEntry])),
  announcements: models.announcements,
};
export const FALLBACK_MODEL = "gpt-6-astra";
/** The agent whose profile holds the scenes. */
const SCENE_AGENT = agentWith((agent) => agent.scenes) ?? DEFAULT_AGENT;

interface ProfileState {
  set: ProfileSet;
  /** agent → campaign id whose done key is "1" */
  done: Record<string, string>;
  /** agent → "update_model" */
  stage: Record<string, string>;
}

export const profileStore = createStore<ProfileState>({ set: EMBEDDED_PROFILE_SET, done: {}, stage: {} });

export function activeSet(): ProfileSet {
  return profileStore.get().set;
}

// ---- lookups ----------------------------------------------------------------

export function profileOf(agentId: string, set: ProfileSet = activeSet()): Profile | null {
  const name = set.agents[agentId]?.profile;
  return (name && set.profiles[name]) || null;
}

export function normalizeScene(key: string | null | undefined): string | null | undefined {
  return key === "pellora-deepseek" ? "pellora-domestic" : key;
}

export function scene(key: string | null | undefined, agentId = SCENE_AGENT, set = activeSet()): Scene | null {
  const normalized = normalizeScene(key);
  if (!normalized) return null;
  return profileOf(agentId, set)?.scenes?.[normalized] ?? null;
}

export function defaultModel(agentId: string, set = activeSet()): string {
  const direct = profileOf(agentId, set)?.defaultModel;
  if (direct) return direct;
  const sceneKey = set.agents[agentId]?.defaultScene ?? "pellora-gpt";
  return scene(sceneKey, agentId, set)?.defaultModel ?? FALLBACK_MODEL;
}

export function sceneDefaultModel(key: string, set = activeSet()): string {
  return scene(key, SCENE_AGENT, set)?.defaultModel ?? defaultModel(SCENE_AGENT, set);
}

function domesticModelIds(set: ProfileSet): string[] {
  return (scene("pellora-domestic", SCENE_AGENT, set)?.models ?? []).map((model) => model.id);
}

export function isDomesticModel(model: string, set = activeSet()): boolean {
  return domesticModelIds(set).includes(model);
}

export function seriesOfModel(model: string | null | undefined): string | null {
  if (!model) return null;
  const id = model.replace(/^pellorarouter\//, "");
  if (id === "kimi-k3") return "kimi";
  if (id === "deepseek-v4-flash" || id === "deepseek-flash" || id === "deepseek-flash-free") return "deepseek-flash";
  if (id === "deepseek-v4-pro") return "deepseek-pro";
  if (id.startsWith("gpt-")) return "gpt";
  return null;
}

export function sceneOfModel(model: string | null | undefined, set = activeSet()): SceneKey {
  if (!model) return "pellora-gpt";
  const series = seriesOfModel(model);
  const id = model.replace(/^pellorarouter\//, "");
  if (isDomesticModel(model, set) || isDomesticModel(id, set)) return "pellora-domestic";
  return series === "deepseek-pro" || series === "deepseek-flash" || series === "kimi" ? "pellora-domestic" : "pellora-gpt";
}

export function fastModeEligible(model: string | null | undefined): boolean {
  if (!model) return true;
  if (model === "kimi-k3" || model === "deepseek-flash" || model === "deepseek-flash-free") return false;
  return !model.startsWith("deepseek-v4-");
}

export function badgeOf(agentId: string, set = activeSet()): string | null {
  return set.agents[agentId]?.badge ?? null;
}

// ---- announcements ------------------------------------------------------------

export type ClientPlatform = "windows" | "macos" | "linux";

export function clientPlatform(platform: string = navigator.platform ?? ""): ClientPlatform {
  if (/win/i.test(platform)) return "windows";
  if (/mac/i.test(platform)) return "macos";
  return "linux";
}

/** Compares the first three numeric components, split at "." and "-"; missing ones count as 0. */
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => v.split(/[.-]/).slice(0, 3).map((p) => Number.parseInt(p, 10) || 0);
  const [x, y] = [parts(a), parts(b)];
  for (let i = 0; i < 3; i += 1) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

export function doneKey(campaignId: string, agentId: string): string {
  return `pellorarouter.desktopModelUpgrade.${campaignId}.done.${agentId}`;
}

export function stageKey(campaignId: string, agentId: string): string {
  return `pellorarouter.desktopModelUpgrade.${campaignId}.stage.${agentId}`;
}

export interface AnnouncementContext {
  now?: Date;
  platform?: ClientPlatform;
  version?: string;
  set?: ProfileSet;
}

export function activeAnnouncement(agentId: string, context: AnnouncementContext = {}): Announcement | null {
  const now = (context.now ?? new Date()).getTime();
  const platform = context.platform ?? clientPlatform();
  const version = context.version ?? APP_VERSION;
  const set = context.set ?? activeSet();
  let best: Announcement | null = null;
  for (const item of set.announcements ?? []) {
    if (!item.enabled) continue;
    if (!item.target?.agentIds?.includes(agentId) || !item.target.platforms?.includes(platform)) continue;
    if (item.startsAt && Date.parse(item.startsAt) > now) continue;
    if (item.endsAt && !(Date.parse(item.endsAt) > now)) continue;
    const { minClientVersion: min, maxClientVersionExclusive: max } = item.target;
    if (min && compareVersions(min, version) > 0) continue;
    if (max && !(compareVersions(max, version) > 0)) continue;
    if (item.hideAfterConnect && readStorage(doneKey(item.id, agentId)) === "1") continue;
    if (!best || item.priority > best.priority) best = item;
  }
  return best;
}

export function campaignId(agentId: string, context: AnnouncementContext = {}): string {
  const fallback = catalogAgent(agentId)?.campaign?.fallbackId;
  return activeAnnouncement(agentId, context)?.id ?? fallback ?? "2026-07-gpt-5-6-claude-5";
}

export function defaultStage(agentId: string): string {
  return inCampaigns(agentId) ? "update_model" : "download_latest";
}

export function promptText(agentId: string, context: AnnouncementContext = {}, language = currentLanguage()): string | null {
  const item = activeAnnouncement(agentId, context);
  if (!item) return null;
  const text = { ...item.text, ...(item.textByAgent?.[agentId] ?? {}) };
  return localizedPair(text, language);
}

export function modelName(agentId: string, context: AnnouncementContext = {}, language = currentLanguage()): string | null {
  const pair = activeAnnouncement(agentId, context)?.modelName;
  return pair ? localizedPair(pair, language) || null : null;
}

// ---- campaign memory ----------------------------------------------------------

/** Rebuilds the done and stage maps from local storage (at start and after a replacement). */
export function rebuildCampaignMemory(): void {
  const done: Record<string, string> = {};
  const stage: Record<string, string> = {};
  for (const agentId of agentsWith((agent) => agent.campaign)) {
    const id = campaignId(agentId);
    if (readStorage(doneKey(id, agentId)) === "1") done[agentId] = id;
    if (readStorage(stageKey(id, agentId)) === "update_model") stage[agentId] = "update_model";
  }
  profileStore.set((state) => ({ ...state, done, stage }));
}

export function campaignDone(agentId: string, state = profileStore.get()): boolean {
  return state.done[agentId] === campaignId(agentId);
}

export function rememberedStage(agentId: string, state = profileStore.get()): string | null {
  return state.stage[agentId] ?? null;
}

export function setStage(agentId: string): void {
  writeStorage(stageKey(campaignId(agentId), agentId), "update_model");
  profileStore.set((state) => ({ ...state, stage: { ...state.stage, [agentId]: "update_model" } }));
}

export function markDone(agentId: string, announcement: Announcement): void {
  removeStorage(stageKey(campaignId(agentId), agentId));
  writeStorage(doneKey(announcement.id, agentId), "1");
  profileStore.set((state) => {
    const stage = { ...state.stage };
    delete stage[agentId];
    return { ...state, done: { ...state.done, [agentId]: announcement.id }, stage };
  });
}

/** A successful remote answer becomes the active set. */
export function replaceActiveSet(set: ProfileSet): void {
  profileStore.set((state) => ({ ...state, set }));
  rebuildCampaignMemory();
}
