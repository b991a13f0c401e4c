import { openSitePage } from "../lib/externalPage";
import { readStorage, STORAGE_KEYS, writeStorage } from "../lib/storage";

export function inviteEngaged(): boolean {
  return readStorage(STORAGE_KEYS.inviteEngaged) === "1";
}

/** "Invite & Earn": the first click changes the button's look for good. */
export function openInvite(onEngaged: () => void): void {
  if (!inviteEngaged()) {
    writeStorage(STORAGE_KEYS.inviteEngaged, "1");
    onEngaged();
  }
  void openSitePage("/share", "desktop_share", "share");
}
