import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { classifyNetwork, errorProperties, fingerprint } from "./errorReport";
import { encodeQueue, QUEUE_KEY, readQueue, type QueueEntry } from "./queue";
import { setSession } from "../../lib/shell";
import { deviceId, flush, recordEvent, reportError, resetReporterForTests, startReporter } from "./reporter";

const entry = (id: number, pad = 0): QueueEntry => ({
  siteUrl: "https://site.test/",
  payload: { eventId: `evt_${id}`, pad: "x".repeat(pad) },
});

describe("queue limits", () => {
  it("keeps the newest 500 entries", () => {
    const text = encodeQueue(Array.from({ length: 501 }, (_, i) => entry(i)));
    const kept = JSON.parse(text) as QueueEntry[];
    expect(kept).toHaveLength(500);
    expect(kept[0].payload.eventId).toBe("evt_1");
  });

  it("drops the oldest entries until the text fits 1,000,000 characters", () => {
    const text = encodeQueue([entry(1, 400_000), entry(2, 400_000), entry(3, 400_000)]);
    expect(text.length).toBeLessThanOrEqual(1_000_000);
    expect((JSON.parse(text) as QueueEntry[]).map((e) => e.payload.eventId)).toEqual(["evt_2", "evt_3"]);
  });

  it("empties the queue when one entry alone is too long", () => {
    expect(encodeQueue([entry(1, 1_000_001)])).toBe("[]");
  });

  it.each([["{not json"], ['{"a":1}'], ["null"]])("reads %s as an empty queue", (stored) => {
    localStorage.setItem(QUEUE_KEY, stored);
    expect(readQueue()).toEqual([]);
  });
});

describe("error reports", () => {
  it("gives the same fingerprint to messages that differ only in numbers and long hex ids", () => {
    const a = fingerprint("host.command", "Error", "request 4711 for deadbeef0042 failed");
    const b = fingerprint("host.command", "Error", "request 12 for CAFEBABE99 failed");
    expect(a).toBe(b);
    expect(a).toMatch(/^err_[0-9a-f]{1,8}$/);
    expect(fingerprint("host.command", "Error", "other")).not.toBe(a);
  });

  it("FNV-1a of the empty input is the offset basis", () => {
    // source, type and message all empty: "::" is hashed
    let hash = 2166136261;
    for (const ch of "::") hash = Math.imul(hash ^ ch.charCodeAt(0), 16777619) >>> 0;
    expect(fingerprint("", "", "")).toBe("err_" + hash.toString(16));
  });

  it.each([
    ["getaddrinfo ENOTFOUND api.test", "dns"],
    ["connect ETIMEDOUT 1.2.3.4:443", "connect_timeout"],
    ["operation timed out", "request_timeout"],
    ["certificate has expired", "tls"],
    ["read ECONNRESET", "connection_reset"],
    ["connect ECONNREFUSED 127.0.0.1", "connection_refused"],
    ["proxy authentication required", "proxy"],
    ["The Internet connection appears to be offline", "offline"],
    ["TypeError: Failed to fetch", "request"],
    ["disk full", null],
  ])("%s → %s", (text, type) => {
    expect(classifyNetwork(text).networkFailureType).toBe(type);
  });

  it("takes host and path from the first URL, the path as written", () => {
    expect(classifyNetwork('failed: "https://api.test:8443/v1/models" (x)')).toMatchObject({
      networkHost: "api.test:8443",
      networkPath: "/v1/models",
    });
    expect(classifyNetwork("GET HTTPS://Api.Test/Download/Codex-Setup.EXE timed out")).toMatchObject({
      networkFailureType: "request_timeout",
      networkHost: "api.test",
      networkPath: "/Download/Codex-Setup.EXE",
    });
  });

  it("reports a host JSON error with its code and details", () => {
    const json = JSON.stringify({ code: "agent.unsupported", params: { agentId: "x" } });
    const props = errorProperties("host.command", `  ${json}`, { operation: "detect_agent" });
    expect(props).toMatchObject({
      errorType: "HostCommandError",
      errorCode: "agent.unsupported",
      errorDetails: `  ${json}`,
      operation: "detect_agent",
      handled: false,
      fatal: false,
    });
  });

  it.each([
    [new TypeError("bad"), "TypeError", "bad"],
    ["plain text", "string", "plain text"],
    [42, "number", "42"],
    ["", "string", "Unknown runtime error"],
  ])("types %s as %s", (error, type, message) => {
    const props = errorProperties("react.caught", error);
    expect(props.errorType).toBe(type);
    expect(props.message).toBe(message);
    expect(props.handled).toBe(true);
  });

  it("keeps an error's code, cause and aggregate details", () => {
    const inner = Object.assign(new Error("outer sk-secret1"), { code: 7, cause: new Error("root") });
    expect(errorProperties("window.error", inner)).toMatchObject({ errorCode: "7", errorCause: "root", message: "outer [redacted-key]" });
    const aggregate = new AggregateError([new Error("a"), "b"], "many");
    expect(errorProperties("unhandledrejection", aggregate).errorDetails).toBe('["a","b"]');
  });
});

describe("recording and delivery", () => {
  const sent: unknown[] = [];
  let failNext = false;

  beforeEach(() => {
    localStorage.clear();
    sent.length = 0;
    failNext = false;
    resetReporterForTests();
    (window as unknown as { __LARKSPAN__: unknown }).__LARKSPAN__ = {
      invoke: vi.fn(async (cmd: string, args: { payload?: unknown }) => {
        if (cmd === "get_telemetry_environment") return { pelloraVersion: "9.9.9", systemName: "windows" };
        if (cmd === "track_telemetry_event") {
          if (failNext) {
            failNext = false;
            throw "offline";
          }
          sent.push(args.payload);
        }
        return null;
      }),
    };
  });
  afterEach(() => vi.restoreAllMocks());

  it("delivers oldest first, enriched, and empties the queue", async () => {
    recordEvent("https://site.test/", "desktop.one", { properties: { n: 1, apiKey: "sk-live123" } });
    recordEvent("https://site.test/", "desktop.two", { properties: { n: 2 } });
    await flush();
    await flush();
    const events = sent as Array<{ event: string; clientVersion: string; deviceInfo: { systemName: string }; properties: Record<string, unknown> }>;
    expect(events.map((e) => e.event)).toEqual(["desktop.one", "desktop.two"]);
    expect(events[0].clientVersion).toBe("9.9.9");
    expect(events[0].deviceInfo.systemName).toBe("windows");
    expect(events[0].properties.apiKey).toBe("[redacted-key]");
    expect(readQueue()).toEqual([]);
  });

  it("a failed delivery keeps the event at the head for the next flush", async () => {
    failNext = true;
    recordEvent("https://site.test/", "desktop.kept");
    await flush();
    expect(readQueue().map((e) => (e.payload as { event?: string }).event)).toEqual(["desktop.kept"]);
    await flush();
    expect(readQueue()).toEqual([]);
    expect((sent[0] as { event: string }).event).toBe("desktop.kept");
  });

  it.each([
    ["null", null],
    ["a string", "junk"],
    ["an entry without a payload", { siteUrl: "https://site.test/" }],
    ["an entry without an event id", { siteUrl: "https://site.test/", payload: { event: "x" } }],
  ])("a malformed head (%s) does not block later deliveries", async (_name, head) => {
    const good = { siteUrl: "https://site.test/", payload: { eventId: "evt_ok", event: "desktop.kept" } };
    localStorage.setItem(QUEUE_KEY, JSON.stringify([head, good]));
    await flush();
    expect((sent as Array<{ event: string }>).map((e) => e.event)).toEqual(["desktop.kept"]);
    recordEvent("https://site.test/", "desktop.next");
    await flush();
    expect((sent as Array<{ event: string }>).map((e) => e.event)).toEqual(["desktop.kept", "desktop.next"]);
    expect(readQueue()).toEqual([]);
  });

  it("redacts the session's sign-in token and API key wherever they appear", async () => {
    // Formats no pattern would catch: only knowing the values finds them.
    const authToken = "tok.Opaque/Value:42";
    const apiKey = "lk_live~7q.W9";
    setSession({ authToken, apiKey, userId: 1 });
    startReporter("https://site.test/");
    try {
      reportError("host.command", `request with ${authToken} and key=${apiKey} failed`, { operation: "get_user_profile" });
      recordEvent("https://site.test/", "desktop.custom", { properties: { note: `[${apiKey}]`, nested: [{ token: authToken }] } });
      await flush();
      await flush();
      const text = JSON.stringify(sent);
      expect(text).not.toContain(authToken);
      expect(text).not.toContain(apiKey);
      const report = (sent as Array<{ event: string; properties: Record<string, unknown> }>).find((e) => e.event === "desktop.error_occurred");
      expect(report?.properties.message).toBe("request with [redacted-token] and key=[redacted-key] failed");
    } finally {
      setSession(null);
    }
  });

  it("records nothing without a site URL", async () => {
    recordEvent("", "desktop.none");
    await flush();
    expect(sent).toEqual([]);
  });

  it("makes a fresh, unstored device id per event when storage throws", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const a = deviceId();
    const b = deviceId();
    expect(a).toMatch(/^dev_/);
    expect(a).not.toBe(b);
  });
});
