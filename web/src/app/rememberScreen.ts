// The main screen's first render, remembered for the next start's first frame (see
// lib/mainSnapshot.ts). Only a first render drawn from the host's start state, with every row
// detected, is what a later start would draw first from the same inputs.
import { currentLanguage, i18n } from "../i18n";
import { invoke } from "../lib/invoke";
import { captureSnapshot, readSnapshot, snapshotInputs, TEXT_SLOTS } from "../lib/mainSnapshot";
import { marked } from "../lib/paintMarks";
import { appVersion } from "../lib/settings";
import { startState } from "../lib/startState";
import { localStorageOrNull } from "../lib/storage";
import { SUPPORTED_AGENTS } from "../features/hub/catalog";
import { FAMILIES } from "../features/wallet/components/FamilyLogos";
import { INTERACTIVE_MARK } from "./firstScreen";

let remembered = false;

/** `screen`: the element of the main screen just committed, before anything else changed it. */
export function rememberMainScreen(screen: Element | null | undefined): void {
  // Not the first screen of this page (a sign-in came first), or not drawn from a start state.
  const start = startState();
  if (remembered || !screen || marked(INTERACTIVE_MARK) || !start) return;
  // Rows without their detection are no first frame worth showing.
  if (!SUPPORTED_AGENTS.every(({ id }) => start.detections[id])) return;
  remembered = true;
  const served = window.__LARKSPAN_START__;
  const inputs = snapshotInputs(served, {
    language: currentLanguage(),
    version: appVersion(),
    platform: navigator.platform ?? "",
    storage: localStorageOrNull(),
  });
  // The one the host holds was drawn from the same: nothing new to remember.
  if (readSnapshot((served as { screen?: unknown } | undefined)?.screen)?.inputs === inputs) return;
  const texts = {
    discount: i18n.t("explore.liveDiscount", { name: FAMILIES[0].name, value: TEXT_SLOTS.value }),
    fold: i18n.t("explore.foldValue", { off: TEXT_SLOTS.off, fold: TEXT_SLOTS.fold }),
    remembered: i18n.t("walletExtra.rememberedAt", { time: TEXT_SLOTS.time }),
  };
  invoke("remember_start_state", { screen: captureSnapshot(screen, inputs, texts) }).catch(() => undefined);
}
