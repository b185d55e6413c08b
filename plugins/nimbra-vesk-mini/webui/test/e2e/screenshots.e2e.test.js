import fs from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { artefactDir, eventually, launch, openPage, settle, waitForGestureEnd, waitForQuiet } from "./harness.js";

// Pictures for a person to look at (test-artefacts/, not committed).
let browser;
beforeAll(async () => {
  browser = await launch();
  fs.mkdirSync(artefactDir, { recursive: true });
});
afterAll(async () => {
  await browser?.close();
});

describe("screenshots", () => {
  it.each([1, 2])("main view, advanced view and About panel at zoom %d", async (zoom) => {
    const { page, pageErrors } = await openPage(browser, { width: 336 * zoom, height: 431 * zoom });
    await waitForQuiet(page, { startUp: true });
    await eventually("the background picture loaded", async () => {
      expect(await page.locator(".qv-background-image").evaluate((img) => img.complete && img.naturalWidth > 0)).toBe(true);
    });
    const shot = async (name) => {
      const file = path.join(artefactDir, `${name}-zoom${zoom}.png`);
      await page.screenshot({ path: file });
      expect(fs.statSync(file).size).toBeGreaterThan(10000);
    };
    await shot("main");
    await page.locator(".qv-advanced-button").click();
    await page.getByRole("button", { name: "LPF" }).click();
    await waitForGestureEnd(page, "drive_band");
    await eventually("LPF shown as selected", async () => {
      expect(await page.getByRole("button", { name: "LPF" }).getAttribute("aria-pressed")).toBe("true");
    });
    await settle(page);
    await shot("advanced");
    await page.getByRole("button", { name: "About THE NIMBRA" }).click();
    await page.getByRole("dialog").waitFor();
    await settle(page);
    await shot("about");
    expect(pageErrors).toEqual([]);
    await page.close();
  });
});
