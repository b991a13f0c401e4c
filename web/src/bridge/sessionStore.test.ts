// The store with storage and the host stubbed; the harness suites cover it through the page.
import { describe, expect, it } from "vitest";
import { SESSION_KEY } from "./constants";
import { createSessionStore } from "./sessionStore";

function memoryStorage(initial: Record<string, string> = {}): Storage {
  const items = new Map(Object.entries(initial));
  return {
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  } as Storage;
}

const reverse = (text: string) => [...text].reverse().join("");
const host = async (op: string, payload: unknown) => {
  const value = (payload as { value: string }).value;
  return op === "protect_secret" ? { protected: "lkp1:" + reverse(value) } : { value: reverse(value.slice(5)) };
};

describe("the session store", () => {
  it("never fails when the storage itself cannot be reached", async () => {
    const store = createSessionStore({
      storage: () => {
        throw new Error("SecurityError");
      },
      native: host,
      recordError: () => undefined,
    });
    await expect(store.load()).resolves.toBeNull();
    await expect(store.save({ userId: 1 })).resolves.toBeNull();
  });

  it("seals both credentials, leaves empty ones alone and reads them back", async () => {
    const storage = memoryStorage();
    const store = createSessionStore({ storage: () => storage, native: host, recordError: () => undefined });
    await store.save({ authToken: "tok", apiKey: "", userId: 3 });
    expect(JSON.parse(storage.getItem(SESSION_KEY)!)).toEqual({ authToken: "lkp1:kot", apiKey: "", userId: 3 });
    await expect(store.load()).resolves.toEqual({ authToken: "tok", apiKey: "", userId: 3 });
  });

  it.each([
    ["no reply", null],
    ["a reply without the value", { other: 1 }],
  ])("answers null when unsealing gives %s", async (_name, reply) => {
    const storage = memoryStorage({ [SESSION_KEY]: JSON.stringify({ authToken: "lkp1:x" }) });
    const store = createSessionStore({ storage: () => storage, native: async () => reply, recordError: () => undefined });
    await expect(store.load()).resolves.toBeNull();
  });
});
