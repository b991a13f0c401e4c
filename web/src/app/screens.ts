// The login and the main screen are chunks of their own, each fetched when first needed, so
// start-up fetches and parses only the screen it shows.
import { useSyncExternalStore, type ComponentType } from "react";
import type { SignInCompletion } from "../features/login/stores/loginForm";

export type ScreenName = "login" | "main";

interface Loaded {
  login?: ComponentType<{ onSignedIn: SignInCompletion }>;
  main?: ComponentType;
}

const loaded: Loaded = {};
const pending = new Map<ScreenName, Promise<void>>();
const listeners = new Set<() => void>();
let version = 0;

const LOADERS: Record<ScreenName, () => Promise<void>> = {
  login: () =>
    import("../features/login/components/LoginScreen").then((module) => {
      loaded.login = module.LoginScreen;
    }),
  main: () =>
    import("./MainScreen").then((module) => {
      loaded.main = module.MainScreen;
    }),
};

/** Fetches a screen's chunk once; a failed fetch is tried again on the next call. */
export function loadScreen(name: ScreenName): Promise<void> {
  let load = pending.get(name);
  if (!load) {
    load = LOADERS[name]().then(
      () => {
        version += 1;
        for (const listener of listeners) listener();
      },
      (error: unknown) => {
        pending.delete(name);
        throw error;
      },
    );
    pending.set(name, load);
  }
  return load;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The screens loaded so far; the component re-renders when one arrives. */
export function useLoadedScreens(): Readonly<Loaded> {
  useSyncExternalStore(subscribe, () => version, () => version);
  return loaded;
}
