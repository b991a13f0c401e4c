import { describe, expect, it } from "vitest";
import { errorText } from "./errorText";

const texts: Record<string, string> = { "hostError.agent.unsupported": "Agent not supported: {{agentId}}." };
const t = (key: string, values?: Record<string, unknown>) =>
  (texts[key] ?? key).replace(/\{\{(\w+)\}\}/g, (_, name) => String(values?.[name] ?? ""));
const exists = (key: string) => key in texts;
const show = (error: unknown) => errorText(error, t, exists);

describe("error text rule", () => {
  it.each([
    ["ipc: the Larkspan host client is not available", "errors.ipc"],
    ["window.__LARKSPAN__ is undefined", "errors.ipc"],
    ["Invalid verification code", "errors.verificationCode"],
    ["verifycode expired", "errors.verificationCode"],
    ["HTTP 401", "errors.unauthorized"],
    ["Unauthorized", "errors.unauthorized"],
    ["HTTP 429", "errors.rateLimited"],
    ["Too many attempts", "errors.rateLimited"],
    ["request timed out", "errors.timeout"],
    ["TypeError: Failed to fetch", "errors.network"],
    ["dns lookup failed", "errors.network"],
    ["Access is denied. (os error 5)", "errors.permission"],
    ["Password sign-in is not enabled", "Password sign-in is not enabled"],
  ])("%s → %s", (message, expected) => {
    for (const error of [message, new Error(message)]) expect(show(error)).toBe(expected);
  });

  it("earlier rules win: a verification-code message with 401 is about the code", () => {
    expect(show("verification code rejected (401)")).toBe("errors.verificationCode");
  });

  it("host error codes are looked up with their params, else the fallback message", () => {
    expect(show(JSON.stringify({ code: "agent.unsupported", params: { agentId: "x" } }))).toBe("Agent not supported: x.");
    expect(show(JSON.stringify({ code: "nope", fallbackMessage: "Plain words" }))).toBe("Plain words");
  });

  it("a JSON object without a known code falls through to the key words", () => {
    expect(show(JSON.stringify({ code: "nope", detail: "network down" }))).toBe("errors.network");
  });

  it("a non-string rejection is shown as its JSON", () => {
    expect(show({ reason: "odd" })).toBe('{"reason":"odd"}');
  });
});
