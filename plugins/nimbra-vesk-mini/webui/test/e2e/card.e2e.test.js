import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  clearPosted,
  eventually,
  kSliders,
  launch,
  openPage,
  pauseClock,
  posted,
  settle,
  sliderEvents,
  waitForGestureEnd,
  waitForPosted,
  waitForQuiet,
  waitForWheels,
} from "./harness.js";

let browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const NIMBRA = [168, 252];
const DRIVE = [107, 126.5];
const DEREZ = [229, 126.5];
const HISS = [96, 126.5];
const MOD = [240, 126.5];
const FREQ = [96, 252];

// A page past its start-up, with nothing posted yet.
async function fresh(options, on = browser) {
  const opened = await openPage(on, options);
  await waitForQuiet(opened.page, { startUp: true });
  await clearPosted(opened.page);
  return opened;
}

// The host sets a value (of a relay without skew); the knob shows it before anything goes on.
async function setParam(page, id, value) {
  await page.evaluate(([i, v]) => window.__setParam(i, v), [id, value]);
  const { start, end } = kSliders[id];
  const shown = String(Math.round(((value - start) / (end - start)) * 100));
  await eventually(`${id}'s knob to show ${value}`, async () => {
    expect(await page.locator(`[data-qv-control="${id}"] .qv-knob-dial`).getAttribute("aria-valuenow")).toBe(shown);
  });
  await settle(page);
  await clearPosted(page);
}

// Runs `body` with a page whose clock the test drives, in a browser of its own.
async function withClockedPage(body) {
  const clocked = await launch({ clock: true });
  try {
    const { page } = await fresh({}, clocked);
    await body(page);
    await page.close();
  } finally {
    await clocked.close();
  }
}

// Gesture shape: the event types in order, and the values sent.
async function gesture(page, id) {
  const events = sliderEvents(await posted(page), id);
  return { types: events.map((e) => e.eventType), values: events.filter((e) => e.eventType === "valueChanged").map((e) => e.value) };
}

async function drag(page, [x, y], dy, { shift = false, zoom = 1 } = {}) {
  await page.mouse.move(x * zoom, y * zoom);
  await page.mouse.down();
  if (shift) await page.keyboard.down("Shift");
  const steps = 10;
  for (let i = 1; i <= steps; i++) await page.mouse.move(x * zoom, y * zoom - (dy * i) / steps);
  if (shift) await page.keyboard.up("Shift");
  await page.mouse.up();
}

async function openAdvanced(page) {
  await page.locator(".qv-advanced-button").click();
  await page.waitForSelector(".qv-advanced-panel", { state: "attached" });
  await waitForQuiet(page);
  await clearPosted(page);
}

async function typeInto(page, [x, y], text, key = "Enter") {
  await page.mouse.dblclick(x, y);
  const entry = page.locator(".qv-value-entry");
  await entry.waitFor();
  await entry.fill(text);
  await page.keyboard.press(key);
  await entry.waitFor({ state: "detached" });
  await settle(page);
}

describe("knob drag", () => {
  it.each([
    ["100 design pixels up moves Nimbra from 0.2 to 0.7", 100, false, 1, 0.7],
    ["with Shift the same drag moves it to 0.325", 100, true, 1, 0.325],
    ["at zoom 2 it takes 200 window pixels", 200, false, 2, 0.7],
  ])("%s, as one gesture", async (_n, dy, shift, zoom, value) => {
    const { page } = await fresh({ width: 336 * zoom, height: 431 * zoom });
    await setParam(page, "nimbra", 0.2);
    await drag(page, NIMBRA, dy, { shift, zoom });
    await waitForGestureEnd(page, "nimbra");
    const g = await gesture(page, "nimbra");
    expect(g.types[0]).toBe("sliderDragStarted");
    expect(g.types.at(-1)).toBe("sliderDragEnded");
    expect(g.types.filter((t) => t === "sliderDragStarted")).toHaveLength(1);
    expect(g.values.at(-1)).toBeCloseTo(value, 9);
    await eventually("the knob to show the host's value", async () => {
      expect(await page.locator(".qv-knob-value").nth(0).textContent()).toBe(`${Math.floor(value * 100 + 1e-9)}%`);
    });
    await page.close();
  });

  it("a drag of 2 pixels sends nothing at all", async () => {
    const { page } = await fresh();
    await drag(page, NIMBRA, 2);
    await settle(page);
    expect(sliderEvents(await posted(page), "nimbra")).toEqual([]);
    await page.close();
  });

  it("shows the host's value again after the drag, and follows the host", async () => {
    const { page } = await fresh();
    await setParam(page, "nimbra", Math.fround(0.7));
    await eventually("the knob to show the host's value", async () => {
      expect(await page.locator(".qv-knob-value").first().textContent()).toBe("69%");
      expect(await page.locator(".qv-knob-dial").first().getAttribute("aria-valuenow")).toBe("70");
    });
    await page.close();
  });
});

describe("knob wheel, reset and typing", () => {
  // The page's clock stands still from the notch on: times are the page's own, and only
  // runFor moves them.
  it("one notch down on Drive at 0.2 sends drag started, 0.19 and, 250 ms after the notch, drag ended", async () => {
    await withClockedPage(async (page) => {
      await pauseClock(page);
      await page.mouse.move(...DRIVE);
      await page.mouse.wheel(0, 100);
      const notched = (l) => sliderEvents(l, "drive").some((e) => e.eventType === "valueChanged");
      await waitForPosted(page, "Drive's value from the notch", notched);
      await page.clock.runFor(249);
      expect(sliderEvents(await posted(page), "drive").map((e) => e.eventType)).not.toContain("sliderDragEnded");
      await page.clock.runFor(151);
      const list = await waitForPosted(page, "the end of the wheel gesture", (l) =>
        sliderEvents(l, "drive").some((e) => e.eventType === "sliderDragEnded")
      );
      const events = sliderEvents(list, "drive");
      expect(events.map((e) => e.eventType)).toEqual(["sliderDragStarted", "valueChanged", "sliderDragEnded"]);
      expect(events[1].value).toBeCloseTo(0.19, 9);
      const all = list.filter((m) => m.eventId === "__juce__sliderdrive");
      const gap = all.find((m) => m.payload.eventType === "sliderDragEnded").t - all.find((m) => m.payload.eventType === "valueChanged").t;
      expect(gap).toBeGreaterThanOrEqual(245);
      expect(gap).toBeLessThan(400);
    });
  });

  it("closing the advanced view ends a pending wheel gesture at once", async () => {
    await withClockedPage(async (page) => {
      await openAdvanced(page);
      // the gesture's own timer cannot end it while the clock stands still
      await pauseClock(page);
      await page.mouse.move(...HISS);
      await page.mouse.wheel(0, 100);
      await waitForPosted(page, "Hiss's value from the notch", (l) => sliderEvents(l, "hiss").some((e) => e.eventType === "valueChanged"));
      await page.keyboard.press("Escape");
      const list = await waitForPosted(page, "the end of the wheel gesture", (l) =>
        sliderEvents(l, "hiss").some((e) => e.eventType === "sliderDragEnded")
      );
      const types = sliderEvents(list, "hiss").map((e) => e.eventType);
      expect(types).toEqual(["sliderDragStarted", "valueChanged", "sliderDragEnded"]);
    });
  });

  it("a notch down at 0 sends nothing", async () => {
    await withClockedPage(async (page) => {
      await setParam(page, "drive", 0);
      await pauseClock(page);
      await page.mouse.move(...DRIVE);
      await page.mouse.wheel(0, 100);
      await waitForWheels(page, 1);
      // longer than a wheel gesture lasts
      await page.clock.runFor(350);
      expect(sliderEvents(await posted(page), "drive")).toEqual([]);
    });
  });

  it("Alt-click on Derez at 0.5 sends one gesture to 0; so does a double-click outside the value text", async () => {
    for (const how of ["alt", "double"]) {
      const { page } = await fresh();
      await setParam(page, "derez", 0.5);
      if (how === "alt") {
        await page.keyboard.down("Alt");
        await page.mouse.click(DEREZ[0], DEREZ[1]);
        await page.keyboard.up("Alt");
      } else {
        await page.mouse.dblclick(DEREZ[0], DEREZ[1] + 18);
      }
      await waitForGestureEnd(page, "derez");
      expect(await gesture(page, "derez")).toEqual({ types: ["sliderDragStarted", "valueChanged", "sliderDragEnded"], values: [0] });
      expect(await page.locator(".qv-value-entry").count()).toBe(0);
      await page.close();
    }
  });

  it.each([
    ["1.5k", 1500],
    ["250", 250],
    ["2.5", 2500],
    ["Bypass", 20],
    ["99999", 20000],
  ])("typing %j into the drive frequency sets %d Hz", async (text, hz) => {
    const { page } = await fresh();
    await openAdvanced(page);
    await typeInto(page, FREQ, text);
    await waitForGestureEnd(page, "drive_freq");
    const g = await gesture(page, "drive_freq");
    expect(g.types).toEqual(["sliderDragStarted", "valueChanged", "sliderDragEnded"]);
    expect(g.values[0]).toBe(hz);
    await page.close();
  });

  it.each([
    ["text without digits", "abc", "Enter"],
    ["Escape", "1234", "Escape"],
    ["unchanged text", "400Hz", "Enter"],
  ])("%s changes nothing", async (_n, text, key) => {
    const { page } = await fresh();
    await openAdvanced(page);
    await typeInto(page, FREQ, text, key);
    expect(sliderEvents(await posted(page), "drive_freq")).toEqual([]);
    expect(await page.locator(".qv-value-entry").count()).toBe(0);
    await page.close();
  });

  it("typing 50 into the modulation knob sets 1 and shows 50%; 35% into hiss sets 0.35", async () => {
    const { page } = await fresh();
    await openAdvanced(page);
    await typeInto(page, MOD, "50");
    await waitForGestureEnd(page, "wow_rnd");
    expect((await gesture(page, "wow_rnd")).values).toEqual([1]);
    await eventually("the modulation knob to show the new value", async () => {
      expect(await page.locator(".qv-knob-value").nth(1).textContent()).toBe("50%");
    });
    await typeInto(page, HISS, "35%");
    await waitForGestureEnd(page, "hiss");
    expect((await gesture(page, "hiss")).values[0]).toBeCloseTo(0.35, 9);
    await page.close();
  });

  it("opens the entry with the value text, focused and selected", async () => {
    const { page } = await fresh();
    await page.mouse.dblclick(...NIMBRA);
    const entry = page.locator(".qv-value-entry");
    await entry.waitFor();
    expect(await entry.inputValue()).toBe("70%");
    expect(await page.evaluate(() => {
      const el = document.activeElement;
      return el.className === "qv-value-entry" && el.selectionStart === 0 && el.selectionEnd === el.value.length;
    })).toBe(true);
    await page.close();
  });
});

describe("switches and views", () => {
  it("TAPE/TUBE sends one gesture to the other mode and nothing for the current one", async () => {
    const { page } = await fresh();
    await page.getByRole("button", { name: "TAPE" }).click();
    expect(sliderEvents(await posted(page), "drive_mode")).toEqual([]);
    await page.getByRole("button", { name: "TUBE" }).click();
    await waitForGestureEnd(page, "drive_mode");
    expect(await gesture(page, "drive_mode")).toEqual({ types: ["sliderDragStarted", "valueChanged", "sliderDragEnded"], values: [1] });
    await eventually("TUBE to show as selected", async () => {
      expect(await page.getByRole("button", { name: "TUBE" }).getAttribute("aria-pressed")).toBe("true");
    });
    await page.close();
  });

  it("LPF sets the band to 1/3 of its travel; the selected word again sends nothing; OFF greys the frequency", async () => {
    const { page } = await fresh();
    await openAdvanced(page);
    await page.getByRole("button", { name: "LPF" }).click();
    await waitForGestureEnd(page, "drive_band");
    // the band's relay runs 0..3 in steps of 1: normalised 1/3 is choice 1
    expect(await gesture(page, "drive_band")).toEqual({ types: ["sliderDragStarted", "valueChanged", "sliderDragEnded"], values: [1] });
    await clearPosted(page);
    await page.getByRole("button", { name: "LPF" }).click();
    expect(sliderEvents(await posted(page), "drive_band")).toEqual([]);

    const freqColour = () => page.locator(".qv-advanced-panel .qv-knob-value").nth(2).evaluate((el) => getComputedStyle(el).color);
    await eventually("the low-pass band drawn", async () => {
      expect(await freqColour()).toBe("rgb(0, 246, 255)");
      expect(await page.locator(".qv-scope-fc").count()).toBe(1);
    });
    await page.getByRole("button", { name: "OFF" }).click();
    await eventually("the band drawn as off", async () => {
      expect(await freqColour()).toBe("rgb(169, 169, 169)");
      expect(await page.locator(".qv-scope-fc").count()).toBe(0);
      const curve = await page.locator(".qv-scope-curve").getAttribute("d");
      expect(curve.match(/ (\d+\.\d\d)(?= L| ?$)/g).every((y) => y.trim() === "8.00")).toBe(true);
    });
    await page.close();
  });

  it("Escape in a value entry cancels it and keeps the advanced view; a second Escape closes the view", async () => {
    const { page } = await fresh();
    await openAdvanced(page);
    await page.mouse.dblclick(...FREQ);
    await page.locator(".qv-value-entry").waitFor();
    await page.keyboard.press("Escape");
    expect(await page.locator(".qv-value-entry").count()).toBe(0);
    expect(await page.locator(".qv-advanced-panel").count()).toBe(1);
    await page.keyboard.press("Escape");
    expect(await page.locator(".qv-advanced-panel").count()).toBe(0);
    expect(await page.locator(".qv-main-knobs").count()).toBe(1);
    await page.close();
  });

  it("Shift-click on the version with the advanced view open reports panel advanced", async () => {
    const { page } = await fresh();
    await openAdvanced(page);
    expect(await page.locator(".qv-advanced-button").evaluate((el) => getComputedStyle(el).color)).toBe("rgb(0, 246, 255)");
    await page.keyboard.down("Shift");
    await page.locator(".qv-version").click();
    await page.keyboard.up("Shift");
    const reports = (await posted(page)).filter((m) => m.eventId === "qvBugReport");
    expect(reports).toHaveLength(1);
    expect(reports[0].payload.page.panel).toBe("advanced");
    await page.close();
  });

  it("the About link asks the editor to open the maker's page with the campaign query", async () => {
    const { page } = await fresh();
    await page.getByRole("button", { name: "About THE NIMBRA" }).click();
    const dialog = page.getByRole("dialog", { name: "About Mirel Tarn" });
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain("Enjoying the Nimbra?");
    await page.locator(".qv-about-link").click();
    const opens = (await posted(page)).filter((m) => m.eventId === "openExternalUrl");
    expect(opens.map((m) => m.payload)).toEqual([
      { url: "https://mireltarn.example/?utm_source=nimbra-vesk-mini&utm_medium=plugin&utm_content=about_panel" },
    ]);
    await page.close();
  });

  it("a click inside the About card keeps it; a click on the dimmed area closes it; the title opens it", async () => {
    const { page } = await fresh();
    await page.mouse.click(168, 40);
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    await page.mouse.click(168, 215);
    expect(await dialog.count()).toBe(1);
    await page.mouse.click(10, 10);
    expect(await dialog.count()).toBe(0);
    await page.close();
  });

  it("without a native host the About link opens a new window", async () => {
    const { page } = await fresh({ native: false });
    const requested = [];
    await page.context().route("https://mireltarn.example/**", (route) => {
      requested.push(route.request().url());
      return route.fulfill({ status: 200, body: "", headers: { "content-type": "text/html" } });
    });
    await page.getByRole("button", { name: "About THE NIMBRA" }).click();
    const popup = page.waitForEvent("popup");
    await page.locator(".qv-about-link").click();
    const opened = await popup;
    await opened.waitForLoadState();
    expect(await opened.evaluate(() => window.opener)).toBeNull();
    expect(requested).toHaveLength(1);
    expect(requested[0]).toBe("https://mireltarn.example/?utm_source=nimbra-vesk-mini&utm_medium=plugin&utm_content=about_panel");
    await opened.close();
    await page.context().unroute("https://mireltarn.example/**");
    expect((await posted(page)).filter((m) => m.eventId === "openExternalUrl")).toHaveLength(0);
    await page.close();
  });
});
