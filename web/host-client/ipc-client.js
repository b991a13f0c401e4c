// Page-side IPC client. The host embeds this file, right after the injected
// settings, at the start of every page it serves; it runs before any page script.
(function () {
  "use strict";

  var settings = window.__LARKSPAN_SETTINGS__ || {};
  var OUTCOME_HEADER = "X-Larkspan-Outcome";
  // serve mode's reload page (host/serve.cpp) reads the key back from here.
  var KEY_ITEM = "larkspan.serve.key";
  var nextInvokeId = 1;

  // serve mode hands the page its key in the address. The page holds it now, so it leaves the
  // address bar and the history; this tab keeps a copy so that a reload still opens the page.
  function takeKeyOutOfAddress() {
    try {
      var url = new URL(window.location.href);
      if (!url.searchParams.has("key")) return;
      try {
        window.sessionStorage.setItem(KEY_ITEM, url.searchParams.get("key"));
      } catch (e) {
        // Without storage a reload needs the printed address again.
      }
      url.searchParams.delete("key");
      window.history.replaceState(window.history.state, "", url.pathname + url.search + url.hash);
    } catch (e) {
      // An address that cannot be rewritten stays as it is.
    }
  }

  takeKeyOutOfAddress();

  // Custom schemes (larkspan://app) report the opaque origin "null".
  function computeIpcPrefix() {
    var loc = window.location;
    var origin = loc.origin;
    if (!origin || origin === "null") origin = loc.protocol + "//" + loc.host;
    return origin + "/ipc/";
  }

  var ipcPrefix = computeIpcPrefix();

  // Tagged checks instead of instanceof: buffers may come from another realm.
  function isArrayBuffer(value) {
    return Object.prototype.toString.call(value) === "[object ArrayBuffer]";
  }

  function isRawArgs(value) {
    return Array.isArray(value) || ArrayBuffer.isView(value) || isArrayBuffer(value);
  }

  function rawBody(value) {
    if (Array.isArray(value)) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) {
      return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    }
    return value;
  }

  function decodeBody(response) {
    var type = (response.headers.get("Content-Type") || "").split(/[;,]/)[0].trim().toLowerCase();
    if (type === "application/json") return response.json();
    if (type === "text/plain") return response.text();
    return response.arrayBuffer();
  }

  function invoke(cmd, args, options) {
    if (args === undefined) args = {};
    if (options === undefined || options === null) options = {};
    var raw = isRawArgs(args);
    var headers = new Headers(options.headers || {});
    headers.set("Content-Type", raw ? "application/octet-stream" : "application/json");
    headers.set("X-Larkspan-Key", typeof settings.key === "string" ? settings.key : "");
    headers.set("X-Larkspan-Invoke-Id", String(nextInvokeId++));
    // Resolve fetch at call time so the bridge's hook sees every command.
    return window
      .fetch(ipcPrefix + encodeURIComponent(cmd), {
        method: "POST",
        headers: headers,
        body: raw ? rawBody(args) : JSON.stringify(args),
      })
      .then(function (response) {
        var ok = response.headers.get(OUTCOME_HEADER) === "ok";
        return decodeBody(response).then(function (value) {
          if (ok) return value;
          throw value;
        });
      });
  }

  // ---- the host's events ----------------------------------------------------------------
  // The window sends them over its own channel; serve mode's page reads its event stream,
  // opening it again (with a growing pause) when it ends, and then tells the listeners
  // {"reopened": true}, since whatever came meanwhile was missed.
  var listeners = [];
  var channelOpen = false;
  var HOST_EVENT = "larkspan:host-message";
  var EVENTS_PATH = "/events";
  var RETRY_MS = [1000, 2000, 5000, 10000, 30000];

  function emit(message) {
    if (!message || typeof message !== "object") return;
    listeners.slice().forEach(function (listener) {
      try {
        listener(message);
      } catch (e) {
        // One listener's failure is its own.
      }
    });
  }

  function parseMessage(text) {
    try {
      return JSON.parse(text);
    } catch (e) {
      return null;
    }
  }

  function openHostChannel() {
    var webview = window.chrome && window.chrome.webview;
    if (webview && typeof webview.addEventListener === "function") {
      webview.addEventListener("message", function (event) {
        emit(typeof event.data === "string" ? parseMessage(event.data) : event.data);
      });
      return;
    }
    window.addEventListener(HOST_EVENT, function (event) {
      if (typeof event.detail === "string") emit(parseMessage(event.detail));
    });
  }

  // Server-sent events over fetch, so that the key travels in its header, not the address.
  // `failures` counts the attempts in a row that did not open it.
  var streamSeen = false;
  function openStream(failures) {
    var opened = false;
    var headers = new Headers();
    headers.set("X-Larkspan-Key", typeof settings.key === "string" ? settings.key : "");
    window
      .fetch(EVENTS_PATH, { headers: headers, cache: "no-store" })
      .then(function (response) {
        if (!response.ok || !response.body) throw new Error("no event stream");
        opened = true;
        if (streamSeen) emit({ reopened: true });
        streamSeen = true;
        var reader = response.body.getReader();
        var decoder = new TextDecoder();
        var pending = "";
        var pump = function () {
          return reader.read().then(function (chunk) {
            if (chunk.done) throw new Error("the event stream ended");
            pending += decoder.decode(chunk.value, { stream: true });
            var end;
            while ((end = pending.indexOf("\n\n")) >= 0) {
              var block = pending.slice(0, end);
              pending = pending.slice(end + 2);
              block.split("\n").forEach(function (line) {
                if (line.indexOf("data: ") === 0) emit(parseMessage(line.slice(6)));
              });
            }
            return pump();
          });
        };
        return pump();
      })
      .catch(function () {
        var next = opened ? 0 : failures + 1;
        setTimeout(function () {
          openStream(next);
        }, RETRY_MS[Math.min(next, RETRY_MS.length - 1)]);
      });
  }

  // Calls `listener` with each event object; returns a function that stops it.
  function listen(listener) {
    if (typeof listener !== "function") return function () {};
    listeners.push(listener);
    if (!channelOpen) {
      channelOpen = true;
      if (settings.events === "stream") openStream(0);
      else openHostChannel();
    }
    return function () {
      listeners = listeners.filter(function (other) {
        return other !== listener;
      });
    };
  }

  window.__LARKSPAN__ = Object.freeze({
    invoke: invoke,
    listen: listen,
    ipcPrefix: ipcPrefix,
    settings: settings,
  });
})();
