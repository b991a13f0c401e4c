import { describe, expect, it } from "vitest";
import { SETTINGS, openPage } from "./harness";

function clientPage(reply: (url: string) => Response, url?: string) {
  const page = openPage({ withShim: false, url });
  const seen: { url: string; init: any }[] = [];
  page.window.fetch = async (input: string, init: any) => {
    seen.push({ url: input, init });
    return reply(input);
  };
  return { page, seen };
}

const answer = (body: BodyInit | null, type: string, outcome: string) =>
  new Response(body, { status: 200, headers: { "Content-Type": type, "X-Larkspan-Outcome": outcome } });

describe("ipc client request", () => {
  it("posts JSON args to the encoded command URL with the run key and a counter", async () => {
    const { page, seen } = clientPage(() => answer("1", "application/json", "ok"));
    expect(page.window.__LARKSPAN__.ipcPrefix).toBe("http://larkspan.localhost/ipc/");
    expect(page.window.__LARKSPAN__.settings.key).toBe("run-key");

    await page.invoke("plugin:updater|check", { a: 1 }, { headers: { "X-Extra": "yes" } });
    await page.invoke("detect_codex");

    expect(seen[0].url).toBe("http://larkspan.localhost/ipc/plugin%3Aupdater%7Ccheck");
    const headers = seen[0].init.headers as Headers;
    expect(seen[0].init.method).toBe("POST");
    expect(seen[0].init.body).toBe('{"a":1}');
    expect(headers.get("Content-Type")).toBe("application/json");
    expect(headers.get("X-Larkspan-Key")).toBe("run-key");
    expect(headers.get("X-Extra")).toBe("yes");
    expect(seen[1].init.body).toBe("{}");
    const ids = seen.map((s) => Number((s.init.headers as Headers).get("X-Larkspan-Invoke-Id")));
    expect(ids[1]).toBe(ids[0] + 1);
  });

  it.each([
    ["ArrayBuffer", () => new Uint8Array([1, 2, 3]).buffer],
    ["typed-array view with an offset", () => new Uint8Array([9, 1, 2, 3, 9]).subarray(1, 4)],
    ["plain array", () => [1, 2, 3]],
  ])("sends a %s as raw bytes", async (_name, make) => {
    const { page, seen } = clientPage(() => answer("null", "application/json", "ok"));
    await page.invoke("upload", make());
    expect((seen[0].init.headers as Headers).get("Content-Type")).toBe("application/octet-stream");
    expect([...new Uint8Array(seen[0].init.body)]).toEqual([1, 2, 3]);
  });

  it("uses the fetch installed at call time", async () => {
    const { page } = clientPage(() => answer('"first"', "application/json", "ok"));
    page.window.fetch = async () => answer('"later"', "application/json", "ok");
    await expect(page.invoke("x")).resolves.toBe("later");
  });

  it("builds the prefix from protocol and host under a custom scheme", () => {
    const { page } = clientPage(() => answer("null", "application/json", "ok"), "larkspan://app/index.html");
    expect(page.window.__LARKSPAN__.ipcPrefix).toBe("larkspan://app/ipc/");
  });
});

describe("ipc client response", () => {
  it.each([
    ["json ok", answer('{"a":1}', "application/json; charset=utf-8", "ok"), "resolves", { a: 1 }],
    ["json error", answer('"Command x not found"', "application/json", "error"), "rejects", "Command x not found"],
    ["text ok", answer("plain", "text/plain", "ok"), "resolves", "plain"],
    ["missing outcome", answer('"boom"', "application/json", ""), "rejects", "boom"],
  ] as const)("%s", async (_name, response, how, expected) => {
    const { page } = clientPage(() => response);
    await expect(page.invoke("x"))[how].toEqual(expected);
  });

  it("decodes any other content type as bytes", async () => {
    const { page } = clientPage(() => answer(new Uint8Array([4, 5]), "application/octet-stream", "ok"));
    const value = (await page.invoke("x")) as ArrayBuffer;
    expect([...new Uint8Array(value)]).toEqual([4, 5]);
  });

  it("takes the key out of the address and the history, and keeps it for a reload", () => {
    const { page } = clientPage(() => answer("null", "application/json", "ok"),
      "http://127.0.0.1:4000/index.html?lang=en&key=run-key#top");
    expect(page.window.location.href).toBe("http://127.0.0.1:4000/index.html?lang=en#top");
    expect(page.window.sessionStorage.getItem("larkspan.serve.key")).toBe("run-key");
    expect(page.window.history.length).toBe(1);
    expect(page.window.__LARKSPAN__.settings.key).toBe("run-key");
  });

  it("leaves an address without a key alone", () => {
    const { page } = clientPage(() => answer("null", "application/json", "ok"),
      "http://larkspan.localhost/index.html?x=1");
    expect(page.window.location.href).toBe("http://larkspan.localhost/index.html?x=1");
    expect(page.window.sessionStorage.getItem("larkspan.serve.key")).toBeNull();
  });
});


describe("ipc client events", () => {
  const streamPage = (events: string) => {
    const page = openPage({ withShim: false, settings: { ...SETTINGS, events } });
    page.window.TextDecoder = TextDecoder;
    const heard: unknown[] = [];
    return { page, heard, listen: () => page.window.__LARKSPAN__.listen((message: unknown) => heard.push(message)) };
  };

  it("hears the window's own channel, and stops when asked", () => {
    const { page, heard, listen } = streamPage("host");
    const stop = listen();
    const send = (detail: unknown) => page.window.dispatchEvent(new page.window.CustomEvent("larkspan:host-message", { detail }));
    send('{"agents":["claude-cli"]}');
    send("not json");
    send({ agents: ["an object is not what the host sends"] });
    stop();
    send('{"agents":["codex-cli"]}');
    expect(heard).toEqual([{ agents: ["claude-cli"] }]);
  });

  it("hears WebView2's web messages", () => {
    const { page, heard, listen } = streamPage("host");
    const webview = new page.window.EventTarget();
    page.window.chrome = { webview };
    listen();
    const message = new page.window.Event("message");
    message.data = { agents: ["kimi-cli"] };
    webview.dispatchEvent(message);
    expect(heard).toEqual([{ agents: ["kimi-cli"] }]);
  });

  it("reads serve's event stream with the key, across chunks, and opens it again after it ends", async () => {
    const { page, heard, listen } = streamPage("stream");
    const seen: { url: string; key: string | null }[] = [];
    let opened = 0;
    page.window.fetch = async (url: string, init: any) => {
      seen.push({ url, key: new Headers(init.headers).get("X-Larkspan-Key") });
      opened += 1;
      const chunks = opened === 1 ? ['data: {"agents":["claude-cli"]}\n\nda', 'ta: {"agents":["codex-cli"]}\n\n'] : [];
      const body = new ReadableStream({
        start(controller) {
          for (const chunk of chunks) controller.enqueue(new TextEncoder().encode(chunk));
          if (opened === 1) controller.close();
        },
      });
      return new Response(body, { status: 200, headers: { "Content-Type": "text/event-stream" } });
    };
    listen();
    await expect.poll(() => opened, { timeout: 3000 }).toBe(2);
    await expect.poll(() => heard.length).toBe(3);
    expect(heard).toEqual([{ agents: ["claude-cli"] }, { agents: ["codex-cli"] }, { reopened: true }]);
    expect(seen).toEqual([
      { url: "/events", key: "run-key" },
      { url: "/events", key: "run-key" },
    ]);
  });
});
