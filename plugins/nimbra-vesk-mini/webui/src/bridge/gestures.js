import { emitToBackend } from "./juce.js";

// The page is an instrument panel, not a document: no context menu and no browser zoom.
export function blockBrowserGestures() {
  window.addEventListener("contextmenu", (e) => e.preventDefault());
  window.addEventListener(
    "wheel",
    (e) => {
      if (e.ctrlKey) e.preventDefault();
    },
    { passive: false }
  );
  window.addEventListener("keydown", (e) => {
    if ((e.ctrlKey || e.metaKey) && ["+", "-", "=", "0"].includes(e.key)) e.preventDefault();
  });
}

function nearestParameterIndex(target) {
  const el = target instanceof Element ? target.closest("[controlparameterindex]") : null;
  if (!el) return -1;
  const text = el.getAttribute("controlparameterindex");
  return /^-?\d+$/.test(text) ? Number(text) : -1;
}

// Control + Command click arms a parameter in hosts that need a native click for that.
export function installArmClick() {
  window.addEventListener(
    "pointerdown",
    (e) => {
      if (e.ctrlKey && e.metaKey)
        emitToBackend("proToolsArmClick", { x: e.clientX, y: e.clientY, index: nearestParameterIndex(e.target) });
    },
    true
  );
}
