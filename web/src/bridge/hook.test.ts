// The hook alone, with the saved fetch and the command table stubbed.
import { describe, expect, it, vi } from "vitest";
import type { Handler } from "./commands";
import { createHook } from "./hook";
import type { CommandArgs } from "./types";

const PREFIX = "http://larkspan.localhost/ipc/";

function setup(handlers: Record<string, Handler> = {}, prefix = () => PREFIX) {
  const fetch = vi.fn(async () => new Response("passed"));
  const seen: Array<[string, CommandArgs]> = [];
  const table = new Map<string, Handler>(
    Object.entries(handlers).map(([name, handler]) => [name, (args) => (seen.push([name, args]), handler(args))]),
  );
  const counted: string[] = [];
  const errors: Array<[string, string]> = [];
  const hook = createHook({
    fetch,
    handlers: table,
    ipcPrefix: prefix,
    countCall: (cmd) => counted.push(cmd),
    recordError: (cmd, msg) => errors.push([cmd, msg]),
  });
  return { hook, fetch, seen, counted, errors };
}

describe("the fetch hook", () => {
  it.each<[string, () => [RequestInfo | URL, RequestInit?]]>([
    ["a URL string", () => [PREFIX + "echo", { method: "POST", body: '{"a":1}' }]],
    ["a URL string with a query", () => [PREFIX + "echo?x=1", { method: "POST", body: '{"a":1}' }]],
    ["a percent-encoded name", () => [PREFIX + "%65cho", { method: "POST", body: '{"a":1}' }]],
    ["a Request object", () => [new Request(PREFIX + "echo", { method: "POST" }), { body: '{"a":1}' }]],
  ])("answers a handled command sent as %s", async (_name, request) => {
    const { hook, fetch, seen, counted } = setup({ echo: (args) => args });
    const response = await hook(...request());
    expect(await response.json()).toEqual({ a: 1 });
    expect(response.headers.get("X-Larkspan-Outcome")).toBe("ok");
    expect(seen).toEqual([["echo", { a: 1 }]]);
    expect(counted).toEqual(["echo"]);
    expect(fetch).not.toHaveBeenCalled();
  });

  it.each<[string, RequestInfo | URL]>([
    ["a URL outside the prefix", "https://site.test/ipc/echo"],
    ["a URL object", new URL("https://site.test/x")],
    ["an unknown command", PREFIX + "unknown"],
  ])("hands %s to the saved fetch with its own arguments", async (_name, input) => {
    const { hook, fetch, seen } = setup({ echo: (args) => args });
    const init = { method: "PUT", body: "b" };
    expect(await (await hook(input, init)).text()).toBe("passed");
    expect(fetch).toHaveBeenCalledWith(input, init);
    expect(seen).toEqual([]);
  });

  it("reads the prefix at each request", async () => {
    let prefix = "http://first/ipc/";
    const { hook, fetch } = setup({ echo: () => 1 }, () => prefix);
    prefix = "http://second/ipc/";
    await hook("http://first/ipc/echo", {});
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(await (await hook("http://second/ipc/echo", {})).json()).toBe(1);
  });

  it("turns a rejected handler into an error answer and logs it", async () => {
    const { hook, errors } = setup({ broken: () => Promise.reject("host says no") });
    const response = await hook(PREFIX + "broken", { body: "{}" });
    expect([response.status, response.headers.get("X-Larkspan-Outcome"), await response.json()]).toEqual([500, "error", "host says no"]);
    expect(errors).toEqual([["broken", "host says no"]]);
  });

  it("rejects the request itself when a handler throws while starting, and logs nothing", async () => {
    const { hook, errors } = setup({ reads: (args) => args.options.siteUrl });
    await expect(hook(PREFIX + "reads", { body: "null" })).rejects.toThrow(TypeError);
    expect(errors).toEqual([]);
  });
});
