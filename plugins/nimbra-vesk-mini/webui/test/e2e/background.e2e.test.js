import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, openPage, sleep } from "./harness.js";

let browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const nebulaLines = (lines) => lines.filter((l) => l.text.startsWith("[NebulaBackground]"));

async function feedMeters(page, ms) {
  await page.evaluate(async (duration) => {
    const end = performance.now() + duration;
    let i = 0;
    while (performance.now() < end) {
      const loud = i % 20 < 3;
      window.__emitNative("meters", {
        inRms: 0.5, outRms: 0.5, inL: 0.5, inR: 0.5, outL: 0.5, outR: 0.5,
        bass: loud ? 0.9 : 0.1, mid: 0.6, high: 0.5,
        spectrum: Array.from({ length: 60 }, (_, k) => 0.4 + 0.4 * Math.sin(k + i / 5)),
      });
      i += 1;
      await new Promise((r) => setTimeout(r, 16));
    }
  }, ms);
}

// The stage's margin around the card, where only the background shows.
const kMargin = { x: 0, y: 0, width: 336, height: 16 };

describe("animated background", () => {
  it("draws in Chromium's software WebGL2 over the picture, fed by the meters", async () => {
    const { page, consoleLines, pageErrors } = await openPage(browser);
    await feedMeters(page, 1500);
    const withDye = await page.screenshot({ clip: kMargin });
    await page.evaluate(() => {
      document.querySelector(".qv-nebula").style.visibility = "hidden";
    });
    await sleep(100);
    const pictureOnly = await page.screenshot({ clip: kMargin });
    expect(withDye.equals(pictureOnly)).toBe(false);
    const canvas = await page.evaluate(() => {
      const c = document.querySelector(".qv-nebula");
      return { w: c.width, h: c.height };
    });
    // no more canvas pixels than window pixels
    expect(canvas).toEqual({ w: 336, h: 431 });
    expect(nebulaLines(consoleLines)).toEqual([]);
    expect(pageErrors).toEqual([]);
    await page.close();
  });

  it("without WebGL2 shows the still picture and says so once", async () => {
    const { page, consoleLines, pageErrors } = await openPage(browser, { noWebGL2: true });
    await sleep(300);
    expect(nebulaLines(consoleLines)).toEqual([{ type: "warning", text: "[NebulaBackground] WebGL2 unavailable" }]);
    const picture = await page.evaluate(() => {
      const img = document.querySelector(".qv-background-image");
      return { complete: img.complete, w: img.naturalWidth, h: img.naturalHeight };
    });
    expect(picture).toEqual({ complete: true, w: 1000, h: 800 });
    expect(await page.locator(".qv-knob-dial").count()).toBe(3);
    expect(pageErrors).toEqual([]);
    await page.close();
  });
});
