import { emitToBackend } from "./juce.js";

const kTextInputTypes = new Set(["text", "search", "email", "tel", "url", "password", "number"]);

export function isTextEntry(el) {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (el.isContentEditable) return true;
  if (tag === "INPUT") {
    const type = (el.getAttribute("type") || "text").toLowerCase();
    return kTextInputTypes.has(type);
  }
  return false;
}

// Page half of the keyboard hand-off: tell the editor when a text entry wants keys, and
// give the keyboard back to the host whenever the page no longer needs it.
export function installKeyboardHandoff() {
  let wantsKeys = false;
  let pointerDown = false;

  const report = () => {
    const now = isTextEntry(document.activeElement);
    if (now !== wantsKeys) {
      wantsKeys = now;
      emitToBackend("webViewWantsKeys", { on: now });
    }
  };

  const releaseIfIdle = () => {
    if (!pointerDown && !isTextEntry(document.activeElement)) emitToBackend("releaseKeyboardToHost", {});
  };

  // Once the focus change or key is done: report, and give the keyboard back if nothing holds it.
  const lookAgain = () =>
    setTimeout(() => {
      report();
      releaseIfIdle();
    }, 0);

  window.addEventListener("focusin", report, true);
  window.addEventListener("focusout", lookAgain, true);
  window.addEventListener("pointerdown", () => (pointerDown = true), true);
  window.addEventListener(
    "pointerup",
    () => {
      pointerDown = false;
      setTimeout(releaseIfIdle, 60);
    },
    true
  );
  window.addEventListener("pointercancel", () => (pointerDown = false), true);
  // An entry that Enter or Escape closes is removed while it has focus, and WebKit sends no
  // focusout for a removed element: look again once the key is done.
  window.addEventListener("keyup", lookAgain, true);

  // Space must never press a focused button: the host uses it for transport.
  window.addEventListener(
    "keydown",
    (e) => {
      if (e.key !== " " && e.key !== "Spacebar") return;
      const el = document.activeElement;
      if (isTextEntry(el)) return;
      if (el && el !== document.body && typeof el.blur === "function") el.blur();
      e.preventDefault();
    },
    true
  );

  emitToBackend("webViewWantsKeys", { on: false });
  setTimeout(releaseIfIdle, 0);
}
