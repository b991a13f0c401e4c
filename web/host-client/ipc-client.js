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

  window.__LARKSPAN__ = Object.freeze({
    invoke: invoke,
    ipcPrefix: ipcPrefix,
    settings: settings,
  });
})();
