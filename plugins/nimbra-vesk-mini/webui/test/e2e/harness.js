// Drives the built page in Debian's Chromium with a test-side window.__JUCE__ that records
// what the page posts and answers like the editor's slider relays.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const webuiDir = path.resolve(here, "..", "..");
export const distDir = process.env.NIMBRA_WEBUI_DIST || path.join(webuiDir, "dist");
export const artefactDir = path.join(webuiDir, "test-artefacts");
// An arbitrary root: the page must work wherever the editor serves it.
export const pageRoot = "http://nimbra.test/some/root/";

export const kChromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Parameter relays as the editor publishes them (range, skew, step, value).
export const kSliders = {
  nimbra: { start: 0, end: 1, skew: 1, interval: 0.001, value: 0.701, index: 7 },
  drive: { start: 0, end: 1, skew: 1, interval: 0.001, value: 0.2, index: 6 },
  derez: { start: 0, end: 1, skew: 1, interval: 0.001, value: 0, index: 28 },
  hiss: { start: 0, end: 1, skew: 1, interval: 0.001, value: 1, index: 20 },
  wow_rnd: { start: 0, end: 4, skew: 0.5, interval: 0.001, value: 0.02, index: 24 },
  drive_freq: { start: 20, end: 20000, skew: 0.198851392, interval: 1, value: 400, index: 32 },
  drive_mode: { start: 0, end: 1, skew: 1, interval: 1, value: 0, index: 30 },
  drive_band: { start: 0, end: 3, skew: 1, interval: 1, value: 3, index: 31 },
  drive_slope: { start: 0, end: 1, skew: 1, interval: 1, value: 0, index: 33 },
};

function contentType(file) {
  const ext = path.extname(file).toLowerCase();
  return (
    {
      ".html": "text/html; charset=utf-8",
      ".js": "application/javascript; charset=utf-8",
      ".css": "text/css; charset=utf-8",
      ".svg": "image/svg+xml",
      ".png": "image/png",
      ".ttf": "font/ttf",
    }[ext] || "application/octet-stream"
  );
}

// Installed before any page script runs.
function installNativeStandIn(config) {
  if (config.userAgent) Object.defineProperty(Navigator.prototype, "userAgent", { get: () => config.userAgent });
  const sliders = config.sliders;
  const posted = [];
  window.__posted = posted;
  const emit = (eventId, payload) => window.__JUCE__.backend.emitByBackend(eventId, JSON.stringify(payload));
  window.__emitNative = emit;
  const sendSlider = (id) => {
    const s = sliders[id];
    emit("__juce__slider" + id, {
      eventType: "propertiesChanged",
      start: s.start,
      end: s.end,
      skew: s.skew,
      name: id,
      label: "",
      numSteps: 100,
      interval: s.interval,
      parameterIndex: s.index,
    });
    emit("__juce__slider" + id, { eventType: "valueChanged", value: s.value });
  };
  window.__setParam = (id, value) => {
    sliders[id].value = value;
    emit("__juce__slider" + id, { eventType: "valueChanged", value });
  };
  window.__sliderValue = (id) => sliders[id].value;
  window.__nativeReceive = (text) => {
    const msg = JSON.parse(text);
    msg.t = performance.now();
    posted.push(msg);
    if (typeof msg.eventId === "string" && msg.eventId.startsWith("__juce__slider")) {
      const id = msg.eventId.slice("__juce__slider".length);
      const p = msg.payload || {};
      if (!sliders[id]) return;
      if (p.eventType === "requestInitialUpdate") setTimeout(() => sendSlider(id), 0);
      if (p.eventType === "valueChanged") {
        sliders[id].value = p.value;
        // the parameter attachment reports the new value back, as the editor's does
        setTimeout(() => emit("__juce__slider" + id, { eventType: "valueChanged", value: sliders[id].value }), 0);
      }
    }
  };
  if (!config.native) return;
  const init = {
    __juce__platform: ["linux"],
    __juce__functions: [],
    __juce__registeredGlobalEventIds: [],
    __juce__sliders: Object.keys(sliders),
    __juce__toggles: [],
    __juce__comboBoxes: [],
    systemDpr: [1],
    autoGainEnabled: [false],
    midiMappings: [{}],
  };
  if (config.pluginVersion !== null) init.pluginVersion = [config.pluginVersion];
  if (config.paramIndices) {
    const indices = {};
    for (const id of Object.keys(sliders)) indices[id] = sliders[id].index;
    init.paramIndices = [indices];
  }
  window.__JUCE__ = {
    postMessage: function (message) {
      window.__nativeReceive(message);
    },
    initialisationData: init,
  };
  if (config.noWebGL2) {
    const original = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
      return type === "webgl2" ? null : original.call(this, type, ...rest);
    };
  }
}

export async function launch() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "nimbra-chromium-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: kChromiumArgs,
    viewport: { width: 336, height: 431 },
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Opens the page in a new tab. options: width, height, deviceScaleFactor is not
// changeable on a persistent context, so pages use the context's ratio.
export async function openPage(browser, options = {}) {
  const { width = 336, height = 431, native = true, pluginVersion = "1.5.0", paramIndices = true, noWebGL2 = false, userAgent = null } = options;
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  const consoleLines = [];
  const pageErrors = [];
  page.on("console", (m) => consoleLines.push({ type: m.type(), text: m.text() }));
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await page.route("http://nimbra.test/**", async (route) => {
    const url = new URL(route.request().url());
    const rel = decodeURIComponent(url.pathname.slice("/some/root/".length)) || "index.html";
    const file = path.join(distDir, rel);
    if (!file.startsWith(distDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      await route.fulfill({ status: 404, body: "" });
      return;
    }
    await route.fulfill({ status: 200, body: fs.readFileSync(file), headers: { "content-type": contentType(file) } });
  });
  await page.addInitScript(installNativeStandIn, {
    sliders: JSON.parse(JSON.stringify(kSliders)),
    native,
    pluginVersion,
    paramIndices,
    noWebGL2,
    userAgent,
  });
  await page.goto(pageRoot);
  await page.waitForSelector(".qv-card");
  await page.evaluate(() => document.fonts.ready);
  return { page, consoleLines, pageErrors };
}

export const posted = (page) => page.evaluate(() => window.__posted.map(({ eventId, payload, t }) => ({ eventId, payload, t })));

export const ourEvents = (list) => list.filter((m) => !m.eventId.startsWith("__juce__"));

export function sliderEvents(list, id) {
  return list.filter((m) => m.eventId === "__juce__slider" + id && m.payload.eventType !== "requestInitialUpdate").map((m) => m.payload);
}

export async function clearPosted(page) {
  await page.evaluate(() => {
    window.__posted.length = 0;
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
