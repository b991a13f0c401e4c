import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  AuthSessionExpiredError,
  COMMAND_ERROR_EVENT,
  SESSION_EXPIRED_EVENT,
  invoke,
  invokeChecked,
  isUnauthorized,
} from "./invoke";

type Host = { invoke: ReturnType<typeof vi.fn> };

function installHost(result: () => Promise<unknown>): Host {
  const host = { invoke: vi.fn(result) };
  (window as unknown as { __LARKSPAN__: Host }).__LARKSPAN__ = host;
  return host;
}

describe("command wrappers", () => {
  const events: string[] = [];
  const record = (event: Event) => events.push(event.type);
  beforeEach(() => {
    events.length = 0;
    window.addEventListener(COMMAND_ERROR_EVENT, record);
    window.addEventListener(SESSION_EXPIRED_EVENT, record);
  });
  afterEach(() => {
    window.removeEventListener(COMMAND_ERROR_EVENT, record);
    window.removeEventListener(SESSION_EXPIRED_EVENT, record);
  });

  it.each([
    ["HTTP 401", true],
    ["request failed: 401", true],
    ["Unauthorized", true],
    ["invalid_bearer_token", true],
    ["missing_auth_credential", true],
    ["Invalid Bearer Token", true],
    ["status 4011", false],
    ["code 1401x", false],
    ["HTTP 500", false],
  ])("recognises %s as 401-class: %s", (text, expected) => {
    for (const failure of [text, new Error(text)]) expect(isUnauthorized(failure)).toBe(expected);
  });

  it("passes arguments through and resolves with the result", async () => {
    const host = installHost(() => Promise.resolve({ ok: true }));
    await expect(invoke("detect_agent", { agentId: "claude-cli" })).resolves.toEqual({ ok: true });
    expect(host.invoke).toHaveBeenCalledWith("detect_agent", { agentId: "claude-cli" });
  });

  it("reports plain failures but not unauthorised or telemetry ones", async () => {
    installHost(() => Promise.reject("disk full"));
    await expect(invoke("detect_agent")).rejects.toBe("disk full");
    installHost(() => Promise.reject("HTTP 401"));
    await expect(invoke("detect_agent")).rejects.toBe("HTTP 401");
    installHost(() => Promise.reject("boom"));
    await expect(invoke("track_telemetry_event")).rejects.toBe("boom");
    installHost(() => Promise.reject(JSON.stringify({ code: "auth.callbackTimeout" })));
    await expect(invoke("login_with_pellora_router")).rejects.toBeTruthy();
    expect(events).toEqual([COMMAND_ERROR_EVENT]);
  });

  it("turns a 401-class failure of an account command into session expiry", async () => {
    installHost(() => Promise.reject("HTTP 401"));
    await expect(invokeChecked("get_wallet_balance")).rejects.toBeInstanceOf(AuthSessionExpiredError);
    expect(events).toEqual([SESSION_EXPIRED_EVENT]);
    installHost(() => Promise.reject("HTTP 500"));
    await expect(invokeChecked("get_wallet_balance")).rejects.toBe("HTTP 500");
  });
});
