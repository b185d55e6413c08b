import fs from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { artefactDir, launch, openPage, sleep } from "./harness.js";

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
    await sleep(600);
    const shot = async (name) => {
      const file = path.join(artefactDir, `${name}-zoom${zoom}.png`);
      await page.screenshot({ path: file });
      expect(fs.statSync(file).size).toBeGreaterThan(10000);
    };
    await shot("main");
    await page.locator(".qv-advanced-button").click();
    await page.getByRole("button", { name: "LPF" }).click();
    await sleep(300);
    await shot("advanced");
    await page.getByRole("button", { name: "About THE NIMBRA" }).click();
    await sleep(300);
    await shot("about");
    expect(pageErrors).toEqual([]);
    await page.close();
  });
});
