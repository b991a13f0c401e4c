import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../i18n";
import { shellStore } from "../../lib/shell";
import { editCode, editEmail, loginStore, sendCode, setMethod, submit } from "./stores/loginForm";

let sendFails = false;
const host = {
  invoke: vi.fn(async (cmd: string) => {
    if (cmd === "send_verification_code" && sendFails) throw "HTTP 429";
    return null;
  }),
};

describe("sign-in form", () => {
  beforeAll(() => initI18n("en-US"));
  beforeEach(() => {
    vi.useFakeTimers();
    sendFails = false;
    host.invoke.mockClear();
    (window as unknown as { __LARKSPAN__: unknown }).__LARKSPAN__ = host;
    setMethod("email");
  });
  afterEach(() => vi.useRealTimers());

  it("a sent code starts a 60 s cooldown for its method only, counting down once a second", async () => {
    editEmail("user@example.com");
    await sendCode();
    expect(loginStore.get().cooldowns).toEqual({ phone: 0, email: 60 });
    await sendCode(); // ignored while cooling down
    expect(host.invoke.mock.calls.filter(([cmd]) => cmd === "send_verification_code")).toHaveLength(1);
    vi.advanceTimersByTime(59_000);
    expect(loginStore.get().cooldowns.email).toBe(1);
    vi.advanceTimersByTime(1_000);
    expect(loginStore.get().cooldowns.email).toBe(0);
  });

  it("a failed send leaves no cooldown and shows the failure", async () => {
    sendFails = true;
    editEmail("other@example.com");
    await sendCode();
    expect(loginStore.get().cooldowns.email).toBe(0);
    expect(shellStore.get().banner).toMatchObject({ kind: "error", title: "Failed to send", text: "Too many requests. Try again later." });
  });

  it("an invalid identifier or an incomplete form sends nothing", async () => {
    editEmail("not-an-email");
    await sendCode();
    editEmail("user@example.com");
    editCode("123");
    const onSignedIn = vi.fn();
    await submit(onSignedIn);
    expect(host.invoke).not.toHaveBeenCalled();
    expect(onSignedIn).not.toHaveBeenCalled();
    expect(shellStore.get().banner?.kind).toBe("error");
  });
});
