// App-wide shell state shared by the shell and the features: the screen, the current
// session, the one banner, the toast and the shared dialogs. Features read it through
// `useShell` and change it only through the functions below.
import { createStore, useStore } from "./store";
import type { LoginSession } from "./loginSession";
import { startState } from "./startState";

export type Screen = "loading" | "login" | "main";

export type BannerKind = "error" | "info" | "success";
export type BannerSegment = string | { label: string; action: () => void };

export interface Banner {
  kind: BannerKind;
  title: string;
  text?: string;
  segments?: BannerSegment[];
  sticky?: boolean;
}

export interface HubContext {
  agentPhase: string;
  activeAgentId: string;
}

export interface ShellState {
  screen: Screen;
  session: LoginSession | null;
  banner: Banner | null;
  toast: { text: string; id: number } | null;
  contactOpen: boolean;
  aboutOpen: boolean;
  menuOpen: boolean;
  hub: HubContext;
  /** `features.codexFastMode.visible` of the bootstrap config, once loaded (or as last loaded). */
  fastModeVisible: boolean;
  /** The account's service tier ("priority" means fast mode), once loaded (or as last loaded). */
  serviceTier: string | null;
  debugConsole: boolean;
}

// Before any hub action; the app puts in the agent the hub selects first (setDefaultAgent).
let initialHub: HubContext = { agentPhase: "idle", activeAgentId: "" };

export function initialHubContext(): HubContext {
  return initialHub;
}

// A returning user's switch shows as the service last answered until it answers again.
const rememberedFastMode = startState()?.fastMode ?? null;

export const shellStore = createStore<ShellState>({
  screen: "loading",
  session: null,
  banner: null,
  toast: null,
  contactOpen: false,
  aboutOpen: false,
  menuOpen: false,
  hub: initialHub,
  fastModeVisible: rememberedFastMode?.visible ?? false,
  serviceTier: rememberedFastMode?.serviceTier ?? null,
  debugConsole: false,
});

export function useShell<S>(select: (state: ShellState) => S): S {
  return useStore(shellStore, select);
}

function patch(part: Partial<ShellState>): void {
  shellStore.set((state) => ({ ...state, ...part }));
}

export function setScreen(screen: Screen): void {
  patch({ screen });
}

export function currentSession(): LoginSession | null {
  return shellStore.get().session;
}

export function setSession(session: LoginSession | null): void {
  patch({ session });
}

/** Replaces the one banner. */
export function showBanner(banner: Banner): void {
  patch({ banner });
}

/** Clears the banner; with `keepSticky` a sticky banner survives. */
export function clearBanner(options: { keepSticky?: boolean } = {}): void {
  const { banner } = shellStore.get();
  if (!banner || (options.keepSticky && banner.sticky)) return;
  patch({ banner: null });
}

export const TOAST_MS = 2600;
let toastTimer: ReturnType<typeof setTimeout> | undefined;
let toastId = 0;

/** Shows one line for 2600 ms; a new toast replaces the current one. */
export function showToast(text: string): void {
  clearTimeout(toastTimer);
  const id = ++toastId;
  patch({ toast: { text, id } });
  toastTimer = setTimeout(() => {
    if (shellStore.get().toast?.id === id) patch({ toast: null });
  }, TOAST_MS);
}

export function openContact(): void {
  patch({ contactOpen: true, menuOpen: false });
}

export function closeContact(): void {
  patch({ contactOpen: false });
}

export function setAboutOpen(aboutOpen: boolean): void {
  patch({ aboutOpen, menuOpen: aboutOpen ? false : shellStore.get().menuOpen });
}

export function setMenuOpen(menuOpen: boolean): void {
  patch({ menuOpen });
}

/** The hub reports its active agent and phase; telemetry events carry them. */
export function setHubContext(hub: Partial<HubContext>): void {
  shellStore.set((state) => ({ ...state, hub: { ...state.hub, ...hub } }));
}

/** At start: the agent selected until an action picks another, also after a log-out. */
export function setDefaultAgent(agentId: string): void {
  initialHub = { agentPhase: "idle", activeAgentId: agentId };
  setHubContext(initialHub);
}

export function setFastMode(part: { fastModeVisible?: boolean; serviceTier?: string | null }): void {
  patch(part);
}

export function setDebugConsole(debugConsole: boolean): void {
  patch({ debugConsole });
}

// ---- sign-out -------------------------------------------------------------

export type SignOutKind = "logout" | "expired";
type SignOutListener = (kind: SignOutKind) => void;
const signOutListeners = new Set<SignOutListener>();

/** Features reset their own state here when the account goes away. */
export function onSignOut(listener: SignOutListener): () => void {
  signOutListeners.add(listener);
  return () => signOutListeners.delete(listener);
}

export function notifySignOut(kind: SignOutKind): void {
  signOutListeners.forEach((listener) => listener(kind));
}
