// One step of an end-to-end test, run in the page: the window's smoke mode runs it for each line
// it reads on stdin, and the Chromium tests run the same file through serve. Body of an async
// function with `step`, a JSON text: {op, selector, text, value, timeoutMs}. Answers a JSON text
// with `ok`, and `at` (the wall-clock time when it was done).
const { op, selector, text, value, timeoutMs = 5000 } = JSON.parse(step);
const pattern = text === undefined ? null : new RegExp(text);
const found = () =>
  [...document.querySelectorAll(selector)].find((element) => !pattern || pattern.test(element.textContent));
const until = async (check) => {
  const deadline = performance.now() + timeoutMs;
  for (;;) {
    const result = check();
    if (result) return result;
    if (performance.now() > deadline) return null;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
};
const answer = (ok, extra = {}) => JSON.stringify({ ok, at: Date.now(), ...extra });

// The window's focus events since the first step (not its elements'): the live tests must work
// without any.
if (!window.__larkspanFocusEvents) {
  window.__larkspanFocusEvents = { count: 0 };
  window.addEventListener("focus", (event) => {
    if (event.target === window) window.__larkspanFocusEvents.count += 1;
  });
}

switch (op) {
  case "wait": {
    const element = await until(found);
    return answer(element !== null, {
      text: (element ?? document.querySelector(selector))?.textContent ?? null,
    });
  }
  case "click": {
    const element = await until(() => {
      const candidate = found();
      return candidate && !candidate.disabled ? candidate : null;
    });
    element?.click();
    return answer(element !== null);
  }
  case "fill": {
    const element = await until(found);
    if (!element) return answer(false);
    // As typing does: React reads the value through the element's own setter.
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), "value").set.call(element, value);
    element.dispatchEvent(new Event("input", { bubbles: true }));
    return answer(true);
  }
  case "text":
    return answer(true, { text: document.querySelector(selector)?.textContent ?? null });
  case "focusEvents":
    return answer(true, { count: window.__larkspanFocusEvents.count });
  default:
    return answer(false, { error: `unknown step ${op}` });
}
