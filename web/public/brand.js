// Branding overlay: keeps the page showing the Larkspan name, mark and word-mark
// face whatever the interface (or the server's strings) render, and whenever.
// It only touches the document; every pass writes only values that differ, so
// passes over a branded page change nothing and do not retrigger the observer.
(function () {
  "use strict";
  var NAME = "Larkspan";
  var MARK = "./brand/mark.svg";
  var STYLE_ID = "larkspan-brand-style";
  var WORDMARKS = ".wordmark,.topWordmark";
  var OLD_WORDMARK = /^PELLORA|Pellora|PelloraRouter/i;
  var INLINE_SVG = /^data:image\/svg\+xml/i;
  var CSS =
    "@font-face{font-family:'VozovIzivu';src:url('./assets/space-grotesk-700.ttf') format('truetype');" +
    "font-weight:700;font-display:swap}" +
    WORDMARKS +
    "{font-family:'VozovIzivu','Space Grotesk',Inter,-apple-system,'PingFang SC',sans-serif!important;" +
    "font-weight:700!important;letter-spacing:-.02em!important;text-transform:none!important}";

  var doc = document;
  // Loaded twice (a re-injected script): the first copy already runs everything.
  if (doc.getElementById(STYLE_ID)) return;

  function rebrandText(value) {
    return value.split("PelloraRouter").join(NAME).split("PELLORA").join(NAME).split("Pellora").join(NAME);
  }

  function pass() {
    try {
      var body = doc.body;
      if (!body) return;
      if (doc.title !== NAME) doc.title = NAME;

      var images = doc.getElementsByTagName("img");
      var i, img, src;
      for (i = 0; i < images.length; i++) {
        img = images[i];
        src = img.getAttribute("src") || "";
        if (src === MARK) continue;
        if (
          img.classList.contains("brandMark") ||
          (INLINE_SVG.test(src) && (src.indexOf("M31.4433") >= 0 || src.indexOf("Subtract") >= 0))
        ) {
          img.setAttribute("src", MARK);
        }
      }

      var marks = doc.querySelectorAll(WORDMARKS);
      for (i = 0; i < marks.length; i++) {
        if (OLD_WORDMARK.test((marks[i].textContent || "").trim())) marks[i].textContent = NAME;
      }

      // Every hit holds one of the two exact spellings, so each rewrite is a real change.
      var walker = doc.createTreeWalker(body, 4 /* NodeFilter.SHOW_TEXT */);
      var hits = [];
      var node;
      while ((node = walker.nextNode())) {
        var value = node.nodeValue;
        if (value && (value.indexOf("Pellora") >= 0 || value.indexOf("PELLORA") >= 0)) hits.push(node);
      }
      for (i = 0; i < hits.length; i++) hits[i].nodeValue = rebrandText(hits[i].nodeValue);
    } catch (e) {
      // Branding is cosmetic: a surprise in the page must never break it.
    }
  }

  try {
    var style = doc.createElement("style");
    style.id = STYLE_ID;
    // The page's content security policy admits inline styles only with the host's nonce.
    var settings = window.__LARKSPAN_SETTINGS__;
    if (settings && typeof settings.nonce === "string") style.nonce = settings.nonce;
    style.textContent = CSS;
    (doc.head || doc.documentElement).appendChild(style);
  } catch (e) {
    // Without the style the names are still rebranded below.
  }

  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", pass);
  else pass();

  // The 1200 ms pass runs while the page changes: a tick that follows a quiet interval stops
  // it, and the next change starts it again, so an idle page is not woken. The observer sees
  // every kind of change a pass looks at, so nothing waits for a tick that no longer comes.
  var ticker = null;
  var changed = true;
  var observing = false;
  function tick() {
    pass();
    if (observing && !changed) {
      clearInterval(ticker);
      ticker = null;
    }
    changed = false;
  }
  function onChange() {
    pass();
    changed = true;
    if (ticker === null) ticker = setInterval(tick, 1200);
  }
  ticker = setInterval(tick, 1200);

  try {
    new MutationObserver(onChange).observe(doc.documentElement, {
      childList: true,
      subtree: true,
      characterData: true,
      attributes: true,
      attributeFilter: ["src", "class"],
    });
    observing = true;
  } catch (e) {
    // No observer: the timer keeps running and alone keeps the page branded.
  }
})();
