import { emitToBackend, isNativeHost } from "./juce.js";
import { formatDiagLine, valueText } from "./diagLine.js";

export { formatDiagLine, valueText };

const kRingSize = 20;
const kMaxSentLines = 10;

export const diagnosticRing = [];
let sentLines = 0;
const pageStart = typeof performance !== "undefined" ? performance.now() : 0;

export function logDiag(message) {
  const line = formatDiagLine(new Date(), message);
  diagnosticRing.push(line);
  while (diagnosticRing.length > kRingSize) diagnosticRing.shift();
  if (sentLines < kMaxSentLines) {
    sentLines += 1;
    emitToBackend("qvDiagLog", { text: line });
  }
}

function lastPathPart(fileName) {
  if (!fileName) return "";
  const parts = String(fileName).split("/");
  return parts[parts.length - 1];
}

export function installDiagnostics() {
  window.addEventListener("error", (e) => {
    logDiag(`error: ${e.message} (${lastPathPart(e.filename)}:${e.lineno}:${e.colno})`);
  });
  window.addEventListener("unhandledrejection", (e) => {
    logDiag(`unhandled promise: ${valueText(e.reason)}`);
  });
  const consoleError = console.error.bind(console);
  console.error = (...args) => {
    consoleError(...args);
    logDiag(`console.error: ${args.map(valueText).join(" ")}`);
  };
  emitToBackend("qvDiagLog", { text: "loaded" });
}

export function sendProblemReport(panel) {
  if (!isNativeHost) return;
  emitToBackend("qvBugReport", {
    page: {
      userAgent: navigator.userAgent,
      dpr: window.devicePixelRatio,
      viewport: `${window.innerWidth} x ${window.innerHeight}`,
      uptimeMs: Math.round(performance.now() - pageStart),
      panel: panel ?? "",
      errors: diagnosticRing.slice(),
    },
  });
}
