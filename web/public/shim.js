// Command bridge. Runs before the interface bundle: it hooks fetch, answers
// most IPC commands inside the page (session, service calls, constants) and
// forwards the privileged ones to the host's single command, ap_native.
(function () {
  "use strict";

  var injected = window.__LARKSPAN_SETTINGS__ || {};
  var DEFAULT_SITE = "https://www.larkspan.ai";
  var DEFAULT_VERSION = "0.2.39";

  function settingText(value, fallback) {
    return typeof value === "string" && value !== "" ? value : fallback;
  }

  var SITE = settingText(injected.siteUrl, DEFAULT_SITE);
  var API = settingText(injected.apiBaseUrl, SITE);
  var VERSION = settingText(injected.version, DEFAULT_VERSION);

  var SESSION_KEY = "larkspan.desktop.session";
  var KEY_NAME = "Larkspan Desktop";
  var REGISTER_SOURCE = "larkspan-desktop";
  var DEFAULT_COUNTRY_CODE = "86";
  var DEFAULT_LANGUAGE = "zh-CN";
  var PROTECTED_PREFIX = "lkp1:";
  var SECRET_FIELDS = ["authToken", "apiKey"];
  var OUTCOME_HEADER = "X-Larkspan-Outcome";
  var UPDATE_CHECK = "plugin:updater|check";
  var ERROR_MSG_LIMIT = 200;

  var COUNTRY_CODES = [
    { country: "Mainland, China", code: "86" },
    { country: "Australia", code: "61" },
    { country: "Canada", code: "1" },
    { country: "United Kingdom", code: "44" },
    { country: "Hong Kong, China", code: "852" },
    { country: "South Korea", code: "82" },
    { country: "Macau, China", code: "853" },
    { country: "Singapore", code: "65" },
    { country: "Taiwan, China", code: "886" },
    { country: "Thailand", code: "66" },
    { country: "United States", code: "1" },
  ];

  // Our own traffic must never re-enter the hook.
  var rawFetch = window.fetch.bind(window);

  // ---- diagnostics -------------------------------------------------------

  window.__shimCalls = {};

  function countCall(cmd) {
    var calls = window.__shimCalls;
    var seen = Object.prototype.hasOwnProperty.call(calls, cmd) ? calls[cmd] : 0;
    calls[cmd] = seen + 1;
  }

  function recordError(cmd, msg) {
    if (!Array.isArray(window.__shimErrors)) window.__shimErrors = [];
    window.__shimErrors.push({ cmd: cmd, msg: String(msg).slice(0, ERROR_MSG_LIMIT) });
  }

  function messageOf(error) {
    if (error !== null && error !== undefined && error.message !== undefined) {
      return String(error.message);
    }
    return String(error);
  }

  // ---- host --------------------------------------------------------------

  function ipcPrefix() {
    var client = window.__LARKSPAN__;
    if (client && typeof client.ipcPrefix === "string") return client.ipcPrefix;
    var loc = window.location;
    var origin = loc.origin && loc.origin !== "null" ? loc.origin : loc.protocol + "//" + loc.host;
    return origin + "/ipc/";
  }

  // Goes through the shell's client (and so through the hook, uncounted by
  // the table) so that the shell attaches its own per-request headers.
  function native(op, payload) {
    var client = window.__LARKSPAN__;
    if (!client || typeof client.invoke !== "function") {
      return Promise.reject(new Error("native bridge unavailable"));
    }
    return client.invoke("ap_native", { op: op, payload: payload === undefined ? null : payload });
  }

  // ---- session store -----------------------------------------------------

  function readStoredText() {
    try {
      return window.localStorage.getItem(SESSION_KEY);
    } catch (e) {
      return null;
    }
  }

  function writeStoredText(text) {
    try {
      window.localStorage.setItem(SESSION_KEY, text);
    } catch (e) {
      // Quota or disabled storage: the interface keeps its in-memory copy.
    }
  }

  function isRecord(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  async function loadSession() {
    var text = readStoredText();
    if (!text) return null;
    var record;
    try {
      record = JSON.parse(text);
    } catch (e) {
      return null;
    }
    if (!isRecord(record)) return null;
    try {
      for (var i = 0; i < SECRET_FIELDS.length; i++) {
        var field = SECRET_FIELDS[i];
        var value = record[field];
        // A value without the prefix was stored before protection existed.
        if (typeof value !== "string" || value.indexOf(PROTECTED_PREFIX) !== 0) continue;
        var reply = await native("unprotect_secret", { value: value });
        if (!reply || typeof reply.value !== "string") return null;
        record[field] = reply.value;
      }
    } catch (e) {
      return null;
    }
    return record;
  }

  async function protectRecord(record) {
    var stored = Object.assign({}, record);
    for (var i = 0; i < SECRET_FIELDS.length; i++) {
      var field = SECRET_FIELDS[i];
      var value = stored[field];
      if (typeof value !== "string" || value === "") continue;
      var reply = await native("protect_secret", { value: value });
      var sealed = reply && reply["protected"];
      if (typeof sealed !== "string" || sealed.indexOf(PROTECTED_PREFIX) !== 0) {
        throw new Error("credential protection returned no protected text");
      }
      stored[field] = sealed;
    }
    return stored;
  }

  async function saveSession(record) {
    if (record === undefined || record === null) {
      writeStoredText("null");
      return null;
    }
    var stored = record;
    if (isRecord(record)) {
      try {
        stored = await protectRecord(record);
      } catch (e) {
        // Never fall back to clear text: keep whatever was stored before.
        recordError("protect_secret", messageOf(e));
        return null;
      }
    }
    var text;
    try {
      text = JSON.stringify(stored);
    } catch (e) {
      return null;
    }
    writeStoredText(text === undefined ? "null" : text);
    return null;
  }

  async function ensureApiKey(record, token) {
    if (record.apiKey) return record;
    var reply = await issueApiKey(token);
    record.apiKey = keyFromIssueReply(reply);
    record.modelApiBaseUrl = API;
    return record;
  }

  async function makeSession(reply) {
    var user = reply.user || {};
    var record = {
      siteUrl: SITE,
      authToken: reply.token,
      apiKey: null,
      userId: reply.user_id,
      username: firstPresent(reply.username, user.username, null),
      keyId: null,
      billingMode: "wallet_payg",
      role: firstPresent(user.role, "user"),
      modelApiBaseUrl: API,
    };
    await ensureApiKey(record, reply.token);
    await saveSession(record);
    return record;
  }

  function firstPresent() {
    for (var i = 0; i < arguments.length; i++) {
      if (arguments[i] !== undefined && arguments[i] !== null) return arguments[i];
    }
    return null;
  }

  // ---- service client ----------------------------------------------------

  function trimOneSlash(url) {
    var text = String(url);
    return text.charAt(text.length - 1) === "/" ? text.slice(0, -1) : text;
  }

  function siteBase(siteUrl) {
    return trimOneSlash(siteUrl ? siteUrl : SITE);
  }

  function nonEmptyText(value) {
    return typeof value === "string" && value !== "";
  }

  async function jsonFetch(url, init) {
    var response = await rawFetch(url, init);
    var text = await response.text();
    var body = null;
    if (text !== "") {
      try {
        body = JSON.parse(text);
      } catch (e) {
        body = text;
      }
    }
    if (response.status < 200 || response.status > 299) {
      var message = "HTTP " + response.status;
      if (body !== null && typeof body === "object") {
        if (nonEmptyText(body.message)) message = body.message;
        else if (body.error && nonEmptyText(body.error.message)) message = body.error.message;
      }
      throw new Error(message);
    }
    return body;
  }

  var JSON_HEADERS = { "Content-Type": "application/json" };

  function postJson(url, body, headers) {
    return jsonFetch(url, {
      method: "POST",
      headers: Object.assign({}, JSON_HEADERS, headers || {}),
      body: JSON.stringify(body),
    });
  }

  function bearerHeaders(session) {
    var headers = Object.assign({}, JSON_HEADERS);
    if (session && session.authToken) headers.Authorization = "Bearer " + session.authToken;
    return headers;
  }

  async function requireSession() {
    var session = await loadSession();
    if (!session) throw new Error("Not signed in");
    return session;
  }

  function sendVerificationCode(o) {
    var base = siteBase(o.siteUrl);
    if (o.loginMethod === "phone") {
      var url =
        base +
        "/auth/sendsms?phonenumber=" +
        encodeURIComponent(o.identifier || "") +
        "&country_code=" +
        encodeURIComponent(o.countryCode || DEFAULT_COUNTRY_CODE);
      return jsonFetch(url, { method: "GET" });
    }
    return postJson(base + "/auth/emailVerifyCode", { to_email: o.identifier || o.email });
  }

  // Like every other handler it reads its arguments before anything asynchronous starts, so
  // missing options reject the command the same way.
  function loginWithVerificationCode(o) {
    var base = siteBase(o.siteUrl);
    var language = o.registerLanguage || DEFAULT_LANGUAGE;
    var signIn;
    if (o.loginMethod === "phone") {
      signIn = postJson(base + "/auth/smsSignIn", {
        phonenumber: o.identifier,
        country_code: o.countryCode || DEFAULT_COUNTRY_CODE,
        verify_code: o.verifyCode,
        register_source: REGISTER_SOURCE,
        register_language: language,
      });
    } else {
      signIn = postJson(base + "/auth/emailSignIn", {
        email: o.identifier || o.email,
        verify_code: o.verifyCode,
        register_source: REGISTER_SOURCE,
        register_language: language,
      });
    }
    return signIn.then(makeSession);
  }

  function issueApiKey(token) {
    return postJson(trimOneSlash(SITE) + "/admin/api-keys/issue", { name: KEY_NAME }, {
      Authorization: "Bearer " + token,
    });
  }

  function keyFromIssueReply(reply) {
    if (typeof reply.api_key === "string") return reply.api_key;
    if (reply.key !== undefined && reply.key !== null) return reply.key;
    if (isRecord(reply.api_key) && reply.api_key.key !== undefined) return reply.api_key.key;
    return null;
  }

  async function getUserProfile(siteUrl) {
    var session = await requireSession();
    var reply = await jsonFetch(siteBase(siteUrl) + "/api/user/me", {
      method: "GET",
      headers: bearerHeaders(session),
    });
    return {
      userId: firstPresent(reply.user_id, reply.id),
      modelApiBaseUrl: API,
      username: reply.username,
      phone: firstPresent(reply.phone, null),
    };
  }

  function hasValue(value) {
    return value !== undefined && value !== null && value !== "";
  }

  function balanceAmount(data) {
    var available = data.available_balance;
    if (hasValue(available) && Number(available) !== 0) return Number(available);
    var value = data.balance ? data.balance.value : undefined;
    return hasValue(value) ? Number(value) : 0;
  }

  async function getWalletBalance(siteUrl, orgId) {
    var session = await requireSession();
    var withOrg = hasValue(orgId);
    var url = siteBase(siteUrl) + "/v1/billing/me/balance";
    if (withOrg) url += "?org_id=" + encodeURIComponent(orgId);
    var reply = await jsonFetch(url, { method: "GET", headers: bearerHeaders(session) });
    var amount = balanceAmount(reply.data);
    return {
      balance: amount,
      availableBalance: amount,
      totalBalance: amount,
      frozenBalance: 0,
      currency: "USD",
      userId: withOrg ? "org:" + orgId : session.userId,
      lifetimeSpent: 0,
      status: "ACTIVE",
      expiredTimeDeadline: null,
    };
  }

  function postTelemetry(envelope) {
    var url = trimOneSlash(envelope.siteUrl) + "/api/v1/telemetry/events";
    postJson(url, envelope.payload || {}).catch(function () {
      // Telemetry is best effort; the command has already answered.
    });
  }

  async function smokeTest(apiBaseUrl, apiKey) {
    var base = trimOneSlash(apiBaseUrl || API + "/v1");
    var key = apiKey;
    if (!key) {
      var session = await loadSession();
      key = session ? session.apiKey : null;
    }
    var headers = {};
    if (key) headers.Authorization = "Bearer " + key;
    try {
      var response = await rawFetch(base + "/models", { method: "GET", headers: headers });
      return { ok: response.ok, status: response.status, errorCode: response.ok ? null : response.status };
    } catch (e) {
      return { ok: false, status: 0, errorCode: 0, message: String(e) };
    }
  }

  // ---- discount summary --------------------------------------------------

  // Snap binary noise (0.35 * 1000 = 349.99999999999994) before rounding halves up.
  function roundedPercent(rate) {
    var tenths = Math.round(Number((rate * 1000).toPrecision(15)));
    return tenths / 10;
  }

  function familyDiscounts(models) {
    var rates = { claude: [], gpt: [], gemini: [] };
    var list = Array.isArray(models) ? models : [];
    for (var i = 0; i < list.length; i++) {
      var entry = list[i];
      if (!entry || typeof entry.discount_rate !== "number") continue;
      var owner = String(firstPresent(entry.owned_by, "")).toLowerCase();
      if (owner.indexOf("anthropic") >= 0) rates.claude.push(entry.discount_rate);
      else if (owner.indexOf("openai") >= 0 || owner.indexOf("azure") >= 0) rates.gpt.push(entry.discount_rate);
      else if (owner.indexOf("google") >= 0) rates.gemini.push(entry.discount_rate);
    }
    var generatedAt = new Date().toISOString();
    function block(familyRates) {
      if (familyRates.length === 0) return { latestPct: null, hasData: false, generatedAt: generatedAt };
      return {
        latestPct: roundedPercent(Math.min.apply(null, familyRates)),
        hasData: true,
        generatedAt: generatedAt,
      };
    }
    return { claude: block(rates.claude), gpt: block(rates.gpt), gemini: block(rates.gemini) };
  }

  async function getModelDiscounts() {
    var reply = await jsonFetch(trimOneSlash(SITE) + "/v1/models/pricing", { method: "GET" });
    return familyDiscounts(reply.models);
  }

  // ---- command table -----------------------------------------------------

  // Handlers read their arguments synchronously: a missing argument object
  // rejects the fetch itself rather than producing an error response.
  function fail(message) {
    return function () {
      return Promise.reject(new Error(message));
    };
  }

  function constant(value) {
    return function () {
      return JSON.parse(JSON.stringify(value));
    };
  }

  function forward(op, payloadOf) {
    return function (a) {
      return native(op, payloadOf ? payloadOf(a) : {});
    };
  }

  var ATTACHMENT_NONE = { id: null, path: null };

  var HANDLERS = new Map([
    // session and sign-in
    ["load_login_session", function () { return loadSession(); }],
    ["save_login_session", function (a) {
      return saveSession(a !== null && a !== undefined && a.account !== undefined ? a.account : a);
    }],
    ["clear_login_session", function () { return saveSession(null); }],
    ["fetch_country_codes", constant(COUNTRY_CODES)],
    ["send_verification_code", function (a) { return sendVerificationCode(a.options); }],
    ["login_with_verification_code", function (a) { return loginWithVerificationCode(a.options); }],
    ["login_with_password", fail("Password sign-in is not enabled")],
    ["login_with_pellora_router", function (a) {
      return native("open_browser_login", { siteUrl: a.siteUrl }).then(function () { return null; });
    }],

    // account, billing and catalogue
    ["get_user_profile", function (a) { return getUserProfile(a.options.siteUrl); }],
    ["get_wallet_balance", function (a) { return getWalletBalance(a.options.siteUrl, a.options.orgId); }],
    ["get_free_request_quota", function (a) {
      var productId = firstPresent(a.options.productId, null);
      return loadSession().then(function (session) {
        return {
          userId: session ? firstPresent(session.userId, null) : null,
          productId: productId,
          allowanceCount: 0,
          usedCount: 0,
          remaining: 0,
        };
      });
    }],
    ["get_user_service_tier", constant({ serviceTier: "default" })],
    ["update_user_service_tier", function (a) {
      return { serviceTier: a.options.serviceTier || "default" };
    }],
    ["get_client_bootstrap_config", constant({ schemaVersion: 1, features: { codexFastMode: { visible: true } } })],
    ["get_dynamic_client_config", fail("dynamic config disabled")],
    ["get_model_discounts", function () { return getModelDiscounts(); }],
    ["get_model_api_base_url", function () { return API + "/v1"; }],
    ["get_enterprise_client_context", constant({ supported: true, clientType: "windows", orgs: [] })],
    ["get_enterprise_budget_balance", constant({ balance: 0, currency: "USD" })],
    ["sync_zezerozarudud_api_key", constant(null)],
    ["get_desktop_reward_eligibility", constant(null)],
    ["get_desktop_reward_challenge_context", constant(null)],
    ["claim_desktop_reward", constant(null)],
    ["get_desktop_reward_device_id", constant(null)],
    ["smoke_test", function (a) { return smokeTest(a.options.apiBaseUrl, a.options.apiKey); }],

    // forwarded to the host
    ["detect_codex", forward("detect_codex")],
    ["detect_agent", forward("detect", function (a) {
      return { agentId: a.agentId, currentApiKey: a.currentApiKey };
    })],
    ["install_codex_config", forward("install", function (a) { return a.options; })],
    ["restore_agent_config", forward("restore", function (a) { return { target: a.agentId }; })],
    ["restore_native_config", forward("restore", function () { return { target: "native" }; })],
    ["prepare_codex_runtime", forward("prepare_runtime")],
    ["restart_app", forward("restart")],
    ["quit_codex", forward("quit")],
    ["relaunch_codex", forward("relaunch", function () { return { agentId: "codex" }; })],
    ["relaunch_agent", forward("relaunch", function (a) { return { agentId: a.agentId }; })],
    ["launch_agent_app", forward("launch", function (a) { return { agentId: a.agentId }; })],
    ["open_agent_install", forward("install_client", function (a) { return { agentId: a.agentId }; })],
    ["open_agent_download", forward("open_download", function (a) { return { agentId: a.agentId }; })],
    ["open_agent_file", forward("open_path", function (a) { return { path: a.path }; })],
    ["open_external_url", forward("open_url", function (a) { return { url: a.url }; })],
    ["open_site_page", forward("open_url", function (a) { return { url: a.options.siteUrl || SITE }; })],
    ["detect_agent_env_conflicts", forward("env_conflicts", function (a) { return { agentId: a.agentId }; })],

    // features this client does not provide
    ["agent_list_tasks", constant([
      {
        id: "localize_codex_zh_cn",
        title: "Codex 一键汉化",
        description: "复制并汉化 Codex 客户端（仅修改用户目录副本）",
        riskLevel: "medium",
        supported: true,
        requiresConfirmation: true,
      },
    ])],
    ["agent_run_task_dry_run", constant(null)],
    ["agent_apply_task", constant(null)],
    ["agent_debug_task", constant(null)],
    ["agent_chat", constant(null)],
    ["agent_session_started", constant(null)],
    ["agent_store_attachment", constant(ATTACHMENT_NONE)],
    ["agent_import_attachment_path", constant(ATTACHMENT_NONE)],
    ["ensure_claude_figma_plugin", constant(null)],
    ["prepare_windows_update", constant(null)],
    ["open_debug_console", constant(null)],
    ["take_pending_native_crash", constant(null)],

    // telemetry
    ["get_telemetry_environment", function () {
      return {
        pelloraVersion: VERSION,
        systemName: "windows",
        systemVersion: window.navigator.userAgent,
        systemArch: "x86_64",
        codexDesktopVersion: null,
        claudeDesktopVersion: null,
        codexCliVersion: null,
        claudeCliVersion: null,
      };
    }],
    ["track_telemetry_event", function (a) {
      if (a.siteUrl) postTelemetry(a);
      return null;
    }],
  ]);

  // ---- the hook ----------------------------------------------------------

  function requestUrl(input) {
    if (typeof input === "string") return input;
    if (input && typeof input.url === "string") return input.url;
    return String(input);
  }

  function commandName(rest) {
    var end = rest.indexOf("?");
    var encoded = end >= 0 ? rest.slice(0, end) : rest;
    try {
      return decodeURIComponent(encoded);
    } catch (e) {
      return encoded;
    }
  }

  function parseArgs(init) {
    if (!init || typeof init.body !== "string") return null;
    try {
      return JSON.parse(init.body);
    } catch (e) {
      return null;
    }
  }

  function answer(status, outcome, value) {
    return new Response(JSON.stringify(value === undefined ? null : value), {
      status: status,
      headers: { "Content-Type": "application/json", [OUTCOME_HEADER]: outcome },
    });
  }

  async function hook(input, init) {
    var url = requestUrl(input);
    var prefix = ipcPrefix();
    if (url.indexOf(prefix) !== 0) return rawFetch(input, init);

    var cmd = commandName(url.slice(prefix.length));
    var args = parseArgs(init);
    if (cmd === UPDATE_CHECK) return answer(200, "ok", null);

    countCall(cmd);
    var handler = HANDLERS.get(cmd);
    if (!handler) return rawFetch(input, init);

    var pending = handler(args);
    try {
      return answer(200, "ok", await pending);
    } catch (error) {
      var message = messageOf(error);
      recordError(cmd, message);
      return answer(500, "error", message);
    }
  }

  window.fetch = hook;

  document.title = "Larkspan";
})();
