import { emitToBackend, isNativeHost } from "../bridge/juce.js";

// The editor opens links in the system browser; a plain browser opens a new window.
export function openExternalLink(url) {
  if (isNativeHost) emitToBackend("openExternalUrl", { url });
  else window.open(url, "_blank", "noopener,noreferrer");
}
