// The page's only way to the native side: JUCE's frontend library and its backend object.
import { getSliderState, ControlParameterIndexUpdater } from "juce-framework-frontend-mirror";

export { getSliderState };

// The library installs a tiny empty postMessage when no native side exists; a real
// bridge function is always longer than that placeholder.
function detectNativeHost() {
  const juce = typeof window !== "undefined" ? window.__JUCE__ : undefined;
  return !!juce && typeof juce.postMessage === "function" && String(juce.postMessage).length > 30;
}

export const isNativeHost = detectNativeHost();

function backend() {
  return typeof window !== "undefined" ? window.__JUCE__?.backend ?? null : null;
}

export function emitToBackend(eventId, payload) {
  const b = backend();
  if (!b) return;
  b.emitEvent(eventId, payload);
}

// Returns a remover, or null without a backend object. The library's own remover does not
// unregister anything, so the handler is also switched off here and removed from the
// listener list directly where that list is reachable.
export function subscribeBackendEvent(eventId, handler) {
  const b = backend();
  if (!b) return null;
  let active = true;
  const token = b.addEventListener(eventId, (payload) => {
    if (active) handler(payload);
  });
  return () => {
    if (!active) return;
    active = false;
    if (b.listeners && typeof b.listeners.removeEventListener === "function")
      b.listeners.removeEventListener(token);
    else if (typeof b.removeEventListener === "function") b.removeEventListener(token);
  };
}

// JUCE wraps every initialisation value in an array.
export function readInitialisationData(key) {
  const data = typeof window !== "undefined" ? window.__JUCE__?.initialisationData : undefined;
  if (!data) return undefined;
  const value = data[key];
  if (Array.isArray(value) && value.length > 0) return value[0];
  return value;
}

export function installParameterIndexTracking() {
  if (!isNativeHost) return;
  const updater = new ControlParameterIndexUpdater("controlparameterindex");
  window.addEventListener("mousemove", (e) => updater.handleMouseMove(e));
}
