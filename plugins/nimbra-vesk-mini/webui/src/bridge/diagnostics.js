import { emitToBackend, isNativeHost } from "./juce.js";

const kRingSize = 20;
const kMaxSentLines = 10;
const kMaxLineLength = 300;

export const diagnosticRing = [];
let sentLines = 0;
const pageStart = typeof performance !== "undefined" ? performance.now() : 0;

const two = (n) => String(n).padStart(2, "0");

// "hh:mm:ss.mmm message", cut to 300 characters (whole code points).
export function formatDiagLine(date, message) {
  const time = `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}.${String(
    date.getMilliseconds()
  ).padStart(3, "0")}`;
  const chars = Array.from(`${time} ${message}`);
  return chars.length > kMaxLineLength ? chars.slice(0, kMaxLineLength).join("") : chars.join("");
}

// An error's stack (else its message); anything else as text.
export function valueText(value) {
  if (value instanceof Error) return value.stack || value.message;
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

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
