import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { eventually, launch, openPage, settle, sleep } from "./harness.js";

let browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const nebulaLines = (lines) => lines.filter((l) => l.text.startsWith("[NebulaBackground]"));

// Sends `count` meter messages, one every 16 ms.
async function feedMeters(page, count) {
  await page.evaluate(async (n) => {
    for (let i = 0; i < n; i++) {
      const loud = i % 20 < 3;
      window.__emitNative("meters", {
        inRms: 0.5, outRms: 0.5, inL: 0.5, inR: 0.5, outL: 0.5, outR: 0.5,
        bass: loud ? 0.9 : 0.1, mid: 0.6, high: 0.5,
        spectrum: Array.from({ length: 60 }, (_, k) => 0.4 + 0.4 * Math.sin(k + i / 5)),
      });
      await new Promise((r) => setTimeout(r, 16));
    }
  }, count);
}

// The stage's margin around the card, where only the background shows.
const kMargin = { x: 0, y: 0, width: 336, height: 16 };

describe("animated background", () => {
  it("draws in Chromium's software WebGL2 over the picture, fed by the meters", async () => {
    const { page, consoleLines, pageErrors } = await openPage(browser);
    const showNebula = async (shown) => {
      await page.evaluate((visible) => {
        document.querySelector(".qv-nebula").style.visibility = visible ? "" : "hidden";
      }, shown);
      await settle(page);
    };
    // however few frames the page gets to draw, the meters go on until the dye shows
    await eventually("the fed background to show over the picture in the margin", async () => {
      await feedMeters(page, 90);
      const withDye = await page.screenshot({ clip: kMargin });
      await showNebula(false);
      const pictureOnly = await page.screenshot({ clip: kMargin });
      await showNebula(true);
      expect(withDye.equals(pictureOnly), "margin with the background equals the picture alone").toBe(false);
    });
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
    await eventually("the background's console line", async () => {
      expect(nebulaLines(consoleLines)).not.toEqual([]);
    });
    // time for a second line that must not come
    await settle(page);
    await sleep(300);
    expect(nebulaLines(consoleLines)).toEqual([{ type: "warning", text: "[NebulaBackground] WebGL2 unavailable" }]);
    await eventually("the still picture loaded", async () => {
      const picture = await page.evaluate(() => {
        const img = document.querySelector(".qv-background-image");
        return { complete: img.complete, w: img.naturalWidth, h: img.naturalHeight };
      });
      expect(picture).toEqual({ complete: true, w: 1000, h: 800 });
    });
    expect(await page.locator(".qv-knob-dial").count()).toBe(3);
    expect(pageErrors).toEqual([]);
    await page.close();
  });
});
