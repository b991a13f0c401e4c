import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { armSessionExpiry, expireSession } from "./account";
import { invokeChecked, SESSION_EXPIRED_EVENT } from "./invoke";
import { shellStore, setScreen, setSession } from "./shell";

function installHost(handler: (cmd: string) => unknown) {
  const host = { invoke: vi.fn(async (cmd: string) => handler(cmd)) };
  (window as unknown as { __LARKSPAN__: unknown }).__LARKSPAN__ = host;
  return host;
}

const clears = (host: ReturnType<typeof installHost>) =>
  host.invoke.mock.calls.filter(([cmd]) => cmd === "clear_login_session").length;

describe("session expiry", () => {
  const onExpired = () => void expireSession();
  beforeEach(() => window.addEventListener(SESSION_EXPIRED_EVENT, onExpired));
  afterEach(() => window.removeEventListener(SESSION_EXPIRED_EVENT, onExpired));

  it("several 401 failures at once clear the session once; a new sign-in re-arms it", async () => {
    const host = installHost((cmd) => {
      if (cmd === "clear_login_session") return null;
      throw "HTTP 401";
    });
    armSessionExpiry();
    setSession({ authToken: "t", apiKey: "k" });
    setScreen("main");
    const options = { options: {} };
    await Promise.allSettled([
      invokeChecked("get_wallet_balance", options),
      invokeChecked("get_user_profile", options),
      invokeChecked("get_free_request_quota", options),
    ]);
    await Promise.resolve();
    expect(clears(host)).toBe(1);
    expect(shellStore.get().screen).toBe("login");
    expect(shellStore.get().session).toBeNull();

    await invokeChecked("get_model_discounts", options).catch(() => undefined);
    expect(clears(host)).toBe(1);

    armSessionExpiry();
    setSession({ authToken: "t2", apiKey: "k2" });
    await invokeChecked("get_wallet_balance", options).catch(() => undefined);
    expect(clears(host)).toBe(2);
  });

  it("a failed clear shows the banner and still leaves the account", async () => {
    installHost(() => {
      throw "disk full";
    });
    armSessionExpiry();
    setSession({ authToken: "t" });
    await expireSession();
    expect(shellStore.get().banner).toMatchObject({ kind: "error", text: "disk full" });
    expect(shellStore.get().session).toBeNull();
  });
});
