import { describe, expect, it } from "vitest";
import { createNative, ipcPrefix, type HostPage } from "./native";

const location = (origin: string, protocol = "http:", host = "larkspan.localhost") => ({ origin, protocol, host });

describe("the host's IPC prefix", () => {
  it.each<[string, HostPage, string]>([
    ["the client's own", { __LARKSPAN__: { ipcPrefix: "http://x/ipc/" }, location: location("http://y") }, "http://x/ipc/"],
    ["the origin without a client", { location: location("http://y:8080") }, "http://y:8080/ipc/"],
    ["protocol and host under an opaque origin", { location: location("null", "larkspan:", "app") }, "larkspan://app/ipc/"],
    ["the origin when the client's is no text", { __LARKSPAN__: { ipcPrefix: 1 }, location: location("http://y") }, "http://y/ipc/"],
  ])("is %s", (_name, page, expected) => {
    expect(ipcPrefix(page)).toBe(expected);
  });
});

describe("the native forwarder", () => {
  it("calls ap_native through the shell's client, with null for a missing payload", async () => {
    const calls: unknown[] = [];
    const native = createNative({
      __LARKSPAN__: { invoke: async (cmd, args) => (calls.push([cmd, args]), "result") },
      location: location("http://y"),
    });
    await expect(native("restart")).resolves.toBe("result");
    await native("detect", { agentId: "a" });
    expect(calls).toEqual([
      ["ap_native", { op: "restart", payload: null }],
      ["ap_native", { op: "detect", payload: { agentId: "a" } }],
    ]);
  });

  it("rejects when the shell's client is missing", async () => {
    await expect(createNative({ location: location("http://y") })("restart")).rejects.toThrow("native bridge unavailable");
  });
});
