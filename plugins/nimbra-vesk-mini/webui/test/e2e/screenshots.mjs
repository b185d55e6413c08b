import fs from "node:fs";
import path from "node:path";
import { artefactDir, launch, openPage, sleep } from "./harness.js";
fs.mkdirSync(artefactDir, { recursive: true });
const b = await launch();
for (const zoom of [1, 2]) {
  const { page, consoleLines, pageErrors } = await openPage(b, { width: 336 * zoom, height: 431 * zoom });
  await sleep(800);
  await page.screenshot({ path: path.join(artefactDir, `main-z${zoom}.png`) });
  console.log(zoom, consoleLines, pageErrors);
  await page.close();
}
await b.close();
