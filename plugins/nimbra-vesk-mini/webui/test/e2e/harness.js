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
  // What the page has been given to handle, so tests wait for it instead of for a time.
  window.__native = config.native;
  window.__unanswered = 0;
  window.__lastPointer = null;
  window.__wheels = 0;
  window.__resizes = 0;
  window.addEventListener("resize", () => (window.__resizes += 1));
  window.addEventListener("pointermove", (e) => (window.__lastPointer = { x: e.clientX, y: e.clientY }), true);
  window.addEventListener("wheel", () => (window.__wheels += 1), { passive: true });
  window.__nativeReceive = (text) => {
    const msg = JSON.parse(text);
    msg.t = performance.now();
    posted.push(msg);
    if (typeof msg.eventId === "string" && msg.eventId.startsWith("__juce__slider")) {
      const id = msg.eventId.slice("__juce__slider".length);
      const p = msg.payload || {};
      if (!sliders[id]) return;
      if (p.eventType === "requestInitialUpdate") {
        window.__unanswered += 1;
        setTimeout(() => {
          sendSlider(id);
          window.__unanswered -= 1;
        }, 0);
      }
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

// How long any wait gives the page before a test fails: far above what an idle machine
// needs, so a machine busy with other work fails no test.
export const kPatienceMs = 120000;

// clock: pages get a test-driven clock (timers, frames, Date and performance.now), running
// with real time until a test pauses it. It holds for the whole browser, so such a browser
// serves one test.
export async function launch({ clock = false } = {}) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "nimbra-chromium-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: kChromiumArgs,
    viewport: { width: 336, height: 431 },
  });
  context.setDefaultTimeout(kPatienceMs);
  if (clock) await context.clock.install();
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

// Runs `check` until it stops throwing and returns its result; after `timeoutMs` fails with
// what was awaited and the last thing `check` saw.
export async function eventually(what, check, timeoutMs = kPatienceMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > end) throw new Error(`waited ${timeoutMs / 1000} s for ${what}; last seen: ${error.message}`, { cause: error });
    }
    await sleep(20);
  }
}

const brief = (list) =>
  JSON.stringify(list.slice(-12).map((m) => (m.payload?.eventType ? `${m.eventId}:${m.payload.eventType}` : m.eventId))) +
  ` (${list.length} in all)`;

// The posted messages once `predicate` holds for them.
export function waitForPosted(page, what, predicate) {
  return eventually(what, async () => {
    const list = await posted(page);
    if (!predicate(list)) throw new Error(`posted ${brief(list)}`);
    return list;
  });
}

// Waits for a gesture on relay `id` to end, then lets the page run a little more so that
// anything that should not follow the end would be seen.
export async function waitForGestureEnd(page, id) {
  await waitForPosted(page, `the end of a gesture on ${id}`, (l) => sliderEvents(l, id).some((e) => e.eventType === "sliderDragEnded"));
  await settle(page);
}

// Lets the page run `count` animation frames and then one timer turn: whatever it scheduled
// for the next frame or turn has run by then.
export async function settle(page, count = 2) {
  await page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const step = (left) => (left === 0 ? setTimeout(resolve, 0) : requestAnimationFrame(() => step(left - 1)));
        step(n);
      }),
    count
  );
}

// Waits until every relay that asked for its first value has had it, and the page has drawn
// since. With a native host, start-up is also over: the design size and the keyboard release
// have been sent.
export async function waitForQuiet(page, { startUp = false } = {}) {
  await eventually("every relay's first value" + (startUp ? " and the start-up messages" : ""), async () => {
    const state = await page.evaluate(() => ({
      unanswered: window.__unanswered,
      native: window.__native,
      ours: window.__posted.map((m) => m.eventId),
    }));
    if (state.unanswered !== 0) throw new Error(`${state.unanswered} relays not answered yet`);
    if (startUp && state.native && !(state.ours.includes("setDesignSize") && state.ours.includes("releaseKeyboardToHost")))
      throw new Error(`start-up messages so far ${JSON.stringify(state.ours)}`);
  });
  await settle(page);
}

// Waits until the page has handled a pointer move to (x, y) in window pixels.
export async function waitForPointerAt(page, x, y) {
  await eventually(`the page to see the pointer at ${x}, ${y}`, async () => {
    const at = await page.evaluate(() => window.__lastPointer);
    if (!at || Math.abs(at.x - x) > 0.01 || Math.abs(at.y - y) > 0.01) throw new Error(`pointer at ${JSON.stringify(at)}`);
  });
}

// Waits until the page has handled `count` wheel events since it opened.
export async function waitForWheels(page, count) {
  await eventually(`the page to see ${count} wheel events`, async () => {
    const seen = await page.evaluate(() => window.__wheels);
    if (seen < count) throw new Error(`${seen} wheel events`);
  });
}

export async function waitForResizes(page, count) {
  await eventually(`the page to see ${count} resize events`, async () => {
    const seen = await page.evaluate(() => window.__resizes);
    if (seen < count) throw new Error(`${seen} resize events`);
  });
}

// Stops the test-driven clock of a page from a `launch({ clock: true })` browser; from here
// on only page.clock.runFor moves its timers. The jump forward fires what was due once.
export async function pauseClock(page) {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 3600000);
}
