import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  clearPosted,
  eventually,
  launch,
  openPage,
  ourEvents,
  pauseClock,
  posted,
  settle,
  sleep,
  waitForPointerAt,
  waitForPosted,
  waitForQuiet,
  waitForResizes,
} from "./harness.js";

let browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

describe("start-up", () => {
  it("sends loaded, wants-keys off, then logDpr and one frame later the design size, then releases the keyboard", async () => {
    const { page, pageErrors } = await openPage(browser);
    const list = await waitForPosted(
      page,
      "the keyboard release and the design size",
      (l) => l.some((m) => m.eventId === "releaseKeyboardToHost") && l.some((m) => m.eventId === "setDesignSize")
    );
    const ours = ourEvents(list).filter((m) => m.eventId !== "qvDiagLog" || m.payload.text === "loaded");
    const order = ours.map((m) => m.eventId);
    expect(order.slice(0, 2)).toEqual(["qvDiagLog", "webViewWantsKeys"]);
    expect(ours[0].payload).toEqual({ text: "loaded" });
    expect(ours[1].payload).toEqual({ on: false });
    expect(order.indexOf("logDpr")).toBeLessThan(order.indexOf("setDesignSize"));
    expect(order.filter((e) => e === "setDesignSize")).toHaveLength(1);
    expect(ours.find((m) => m.eventId === "setDesignSize").payload).toEqual({ w: 336, h: 431 });
    expect(order).toContain("releaseKeyboardToHost");
    expect(ours.find((m) => m.eventId === "releaseKeyboardToHost").payload).toEqual({});

    const dpr = ours.find((m) => m.eventId === "logDpr").payload;
    expect(typeof dpr).toBe("string");
    expect(JSON.parse(dpr)).toMatchObject({ dpr: 1, innerW: 336, innerH: 431, systemDpr: 1 });

    // every relay the editor lists asks for its first value
    const requested = list.filter((m) => m.payload?.eventType === "requestInitialUpdate").map((m) => m.eventId);
    expect(requested).toContain("__juce__slidernimbra");
    expect(requested).toContain("__juce__sliderdrive_slope");
    expect(pageErrors).toEqual([]);
    await page.close();
  });

  it("shows the loading text until the script runs, and the page document is the one the archive names", async () => {
    const { page } = await openPage(browser);
    expect(await page.title()).toBe("THE NIMBRA");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en");
    expect(await page.locator(".qv-card").count()).toBe(1);
    expect(await page.getByText("LOADING…").count()).toBe(0);
    await page.close();
  });

  it("marks controls with their parameter index, and reports the control under the mouse", async () => {
    const { page } = await openPage(browser);
    expect(await page.locator('[data-qv-control="nimbra"]').getAttribute("controlparameterindex")).toBe("7");
    expect(await page.locator('[data-qv-control="drive_mode"]').getAttribute("controlparameterindex")).toBe("30");
    await clearPosted(page);
    await page.mouse.move(168, 252);
    await page.mouse.move(168, 20);
    const list = await waitForPosted(
      page,
      "two reports of the control under the mouse",
      (l) => l.filter((m) => m.eventId === "__juce__controlParameterIndexChanged").length >= 2
    );
    const indices = list.filter((m) => m.eventId === "__juce__controlParameterIndexChanged").map((m) => Number(m.payload));
    expect(indices.slice(0, 2)).toEqual([7, -1]);
    await page.close();
  });

  it("gives no index attributes without paramIndices, and shows dev without a version", async () => {
    const { page } = await openPage(browser, { paramIndices: false, pluginVersion: null });
    expect(await page.locator('[data-qv-control="nimbra"]').getAttribute("controlparameterindex")).toBeNull();
    expect(await page.locator(".qv-version").textContent()).toBe("vdev");
    await page.close();
  });

  it("replaces the page with the error box on an uncaught error and logs it", async () => {
    const { page } = await openPage(browser);
    await clearPosted(page);
    await page.evaluate(() => setTimeout(() => {
      throw new Error("kaboom");
    }, 0));
    await page.waitForSelector("text=Uncaught error");
    await waitForPosted(page, "the error's log line", (l) => l.some((m) => m.eventId === "qvDiagLog"));
    const box = await page.evaluate(() => {
      const root = document.getElementById("root");
      const el = root.firstElementChild;
      return { children: root.children.length, style: el.getAttribute("style"), title: el.children[0].textContent, body: el.children[1].textContent, tag: el.children[1].tagName };
    });
    expect(box.children).toBe(1);
    expect(box.style).toBe("padding:32px;background:#53302A;color:#F5F3E0;font-family:monospace;font-size:12px;line-height:1.5;");
    expect(box.title).toBe("Uncaught error");
    expect(box.tag).toBe("PRE");
    expect(box.body).toMatch(/^Error: kaboom\n\s+at /);
    const logs = (await posted(page)).filter((m) => m.eventId === "qvDiagLog").map((m) => m.payload.text);
    expect(logs).toHaveLength(1);
    expect(logs[0]).toMatch(/^\d\d:\d\d:\d\d\.\d{3} error: Uncaught Error: kaboom \(:\d+:\d+\)$/);
    await page.close();
  });

  it("shows an unhandled rejection's reason in the box", async () => {
    const { page } = await openPage(browser);
    await page.evaluate(() => {
      Promise.reject("plain reason");
    });
    await page.waitForSelector("text=Unhandled promise rejection");
    await waitForPosted(page, "the rejection's log line", (l) =>
      l.some((m) => m.eventId === "qvDiagLog" && m.payload.text.includes(" unhandled promise: "))
    );
    expect(await page.locator("#root pre").textContent()).toBe("plain reason");
    const logs = (await posted(page)).filter((m) => m.eventId === "qvDiagLog").map((m) => m.payload.text);
    expect(logs.at(-1)).toMatch(/ unhandled promise: plain reason$/);
    await page.close();
  });
});

describe("diagnostics and problem report", () => {
  it("keeps the last 20 lines, sends only the first 10, and a Shift-click report carries the 20", async () => {
    const { page } = await openPage(browser);
    await page.evaluate(() => {
      for (let i = 1; i <= 25; i++) console.error("failure", i);
    });
    await page.keyboard.down("Shift");
    await page.locator(".qv-version").click();
    await page.keyboard.up("Shift");
    const list = await posted(page);
    const sent = list.filter((m) => m.eventId === "qvDiagLog" && m.payload.text !== "loaded").map((m) => m.payload.text);
    expect(sent).toHaveLength(10);
    expect(sent[0]).toMatch(/^\d\d:\d\d:\d\d\.\d{3} console\.error: failure 1$/);
    const reports = list.filter((m) => m.eventId === "qvBugReport");
    expect(reports).toHaveLength(1);
    const pageFacts = reports[0].payload.page;
    expect(pageFacts.errors).toHaveLength(20);
    expect(pageFacts.errors[0]).toMatch(/console\.error: failure 6$/);
    expect(pageFacts.errors[19]).toMatch(/console\.error: failure 25$/);
    expect(pageFacts.panel).toBe("");
    expect(pageFacts.viewport).toBe("336 x 431");
    expect(pageFacts.dpr).toBe(1);
    expect(Number.isInteger(pageFacts.uptimeMs)).toBe(true);
    expect(pageFacts.userAgent).toContain("Chrome");
    await page.close();
  });

  it("cuts a 400-character message to a 300-character line", async () => {
    const { page } = await openPage(browser);
    await page.evaluate(() => console.error("y".repeat(400)));
    const line = (await posted(page)).filter((m) => m.eventId === "qvDiagLog").at(-1).payload.text;
    expect(line).toHaveLength(300);
    expect(line).toMatch(/^\d\d:\d\d:\d\d\.\d{3} console\.error: y+$/);
    await page.close();
  });

  it("a click on the version without Shift sends nothing", async () => {
    const { page } = await openPage(browser);
    await page.locator(".qv-version").click();
    expect((await posted(page)).filter((m) => m.eventId === "qvBugReport")).toHaveLength(0);
    await page.close();
  });

  it("without a native host runs all the same and sends no report", async () => {
    const { page, pageErrors } = await openPage(browser, { native: false });
    await page.keyboard.down("Shift");
    await page.locator(".qv-version").click();
    await page.keyboard.up("Shift");
    expect(await page.locator(".qv-version").textContent()).toBe("vdev");
    expect(await page.locator('[data-qv-control="nimbra"]').getAttribute("controlparameterindex")).toBeNull();
    expect(pageErrors).toEqual([]);
    // the switch still shows a change with nothing to echo it
    await page.getByRole("button", { name: "TUBE" }).click();
    expect(await page.getByRole("button", { name: "TUBE" }).getAttribute("aria-pressed")).toBe("true");
    await page.close();
  });
});

describe("scaling and resizing", () => {
  it.each([
    [672, 863, 2],
    [420, 539, 1.25],
    [500, 641, 500 / 336],
  ])("a %d x %d window zooms the stage by %d", async (width, height, zoom) => {
    const { page } = await openPage(browser, { width, height });
    await eventually(`the stage at zoom ${zoom} with the title on whole pixels`, async () => {
      const info = await page.evaluate(() => {
        const el = document.querySelector(".qv-stage-content");
        return { zoom: getComputedStyle(el).zoom, width: el.getBoundingClientRect().width, mode: document.querySelector(".qv-stage-bg").dataset.mode };
      });
      expect(Number(info.zoom)).toBeCloseTo(zoom, 4);
      expect(info.width).toBeCloseTo(336 * zoom, 1);
      expect(info.mode).toBe("zoom");
      // the title's caps span y 35 to 62 in design pixels, baseline and cap line snapped to
      // whole device pixels (to layout precision)
      const title = await page.locator(".qv-wordmark").boundingBox();
      const baseline = title.y + title.height * 0.8565;
      const capLine = title.y + title.height * (0.8565 - 0.744);
      expect(baseline / zoom).toBeCloseTo(62, 0);
      expect(capLine / zoom).toBeCloseTo(35, 0);
      expect(Math.abs(baseline - Math.round(baseline))).toBeLessThan(0.05);
      expect(Math.abs(capLine - Math.round(capLine))).toBeLessThan(0.05);
      expect(Math.abs(title.x - Math.round(title.x))).toBeLessThan(0.05);
    });
    await page.close();
  });

  it.each([
    ["WebKit", "transform", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)"],
    ["Chromium", "zoom", null],
  ])("a 252-pixel window gives zoom 0.75, drawn in %s with %s", async (_engine, mode, userAgent) => {
    const { page } = await openPage(browser, { width: 252, height: 323, userAgent });
    await eventually(`the stage at zoom 0.75 drawn with ${mode}`, async () => {
      const info = await page.evaluate(() => {
        const el = document.querySelector(".qv-stage-content");
        return { mode: el.previousElementSibling.dataset.mode, transform: el.style.transform, width: el.getBoundingClientRect().width };
      });
      expect(info.mode).toBe(mode);
      expect(info.transform).toBe(mode === "transform" ? "scale(0.75)" : "");
      expect(info.width).toBeCloseTo(252, 1);
      // the gradient panel holds one canvas pixel per device pixel
      expect(await page.evaluate(() => document.querySelector(".qv-dithered-gradient").width)).toBe(Math.round(282 * 0.75));
    });
    await page.close();
  });

  it("uses a transform while the window is being resized", async () => {
    // The page's clock stands still, so the resize is still going on however slowly the
    // page gets to draw it.
    const clocked = await launch({ clock: true });
    try {
      const { page } = await openPage(clocked);
      await waitForQuiet(page, { startUp: true });
      await pauseClock(page);
      const resizes = await page.evaluate(() => window.__resizes);
      await page.setViewportSize({ width: 500, height: 641 });
      await waitForResizes(page, resizes + 1);
      await page.clock.runFor(30);
      await eventually("a transform while the resize goes on", async () => {
        const during = await page.evaluate(() => document.querySelector(".qv-stage-content").style.transform);
        expect(during).toMatch(/^scale\(1\.48/);
      });
      await page.clock.runFor(400);
      await eventually("zoom again once the resize is over", async () => {
        const after = await page.evaluate(() => {
          const el = document.querySelector(".qv-stage-content");
          return { transform: el.style.transform, zoom: getComputedStyle(el).zoom };
        });
        expect(after.transform).toBe("");
        expect(Number(after.zoom)).toBeCloseTo(500 / 336, 4);
      });
      await page.close();
    } finally {
      await clocked.close();
    }
  });

  it("a corner drag of 100 right and 50 down ends at 436 x 481, never more than one size per frame", async () => {
    const { page } = await openPage(browser);
    await page.evaluate(() => {
      window.__frames = 0;
      const tick = () => {
        window.__frames += 1;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    await clearPosted(page);
    await page.mouse.move(330, 425);
    await page.mouse.down();
    for (let i = 1; i <= 20; i++) await page.mouse.move(330 + i * 5, 425 + i * 2.5);
    // the size for the last move goes out on the frame after it
    await waitForPointerAt(page, 430, 475);
    await settle(page);
    await page.mouse.up();
    const frames = await page.evaluate(() => window.__frames);
    const sizes = (await posted(page)).filter((m) => m.eventId === "resizeWindowTo").map((m) => m.payload);
    expect(sizes.length).toBeGreaterThan(0);
    expect(sizes.length).toBeLessThanOrEqual(frames);
    expect(sizes.at(-1)).toEqual({ w: 436, h: 481 });
    // the knobs below never saw the press
    expect((await posted(page)).some((m) => m.payload?.eventType === "sliderDragStarted")).toBe(false);
    await page.close();
  });
  it("a corner drag goes on when the window reports a blur while the handle holds the pointer", async () => {
    // An embedded X11 web view reports a blur whenever the pointer crosses the window's edge,
    // which every growing drag does.
    const { page } = await openPage(browser);
    await clearPosted(page);
    const lastSize = async () => (await posted(page)).filter((m) => m.eventId === "resizeWindowTo").at(-1)?.payload;
    await page.mouse.move(330, 425);
    await page.mouse.down();
    await page.mouse.move(360, 455);
    await waitForPointerAt(page, 360, 455);
    await settle(page);
    expect(await lastSize()).toEqual({ w: 366, h: 461 });

    await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await page.mouse.move(400, 495);
    await waitForPointerAt(page, 400, 495);
    await settle(page);
    expect(await lastSize()).toEqual({ w: 406, h: 501 });

    // the release ends it: later moves ask for nothing
    await page.mouse.up();
    await clearPosted(page);
    await page.mouse.move(420, 515);
    await settle(page);
    await sleep(100);
    expect(await lastSize()).toBeUndefined();
    await page.close();
  });
});

describe("keyboard hand-off", () => {
  it("a typed-value box wants keys; leaving it gives them back on the next turn", async () => {
    const { page } = await openPage(browser);
    await waitForQuiet(page, { startUp: true });
    await clearPosted(page);
    await page.mouse.dblclick(168, 252);
    await page.waitForSelector(".qv-value-entry");
    await page.keyboard.press("Escape");
    await waitForPosted(page, "the keyboard given back after the entry gave it up", (l) => {
      const ours = ourEvents(l);
      const lastFalse = ours.findLastIndex((m) => m.eventId === "webViewWantsKeys" && m.payload.on === false);
      return lastFalse >= 0 && ours.slice(lastFalse + 1).some((m) => m.eventId === "releaseKeyboardToHost");
    });
    // time for anything that should not follow
    await settle(page);
    await sleep(150);
    const events = ourEvents(await posted(page)).map((m) => [m.eventId, m.payload]);
    const wants = events.filter(([e]) => e === "webViewWantsKeys").map(([, p]) => p.on);
    expect(wants).toEqual([true, false]);
    const lastFalse = events.findLastIndex(([e, p]) => e === "webViewWantsKeys" && p.on === false);
    expect(events.slice(lastFalse + 1).some(([e]) => e === "releaseKeyboardToHost")).toBe(true);
    await page.close();
  });

  it("Space blurs a focused button instead of pressing it", async () => {
    const { page } = await openPage(browser);
    await page.locator(".qv-advanced-button").focus();
    await page.keyboard.press(" ");
    expect(await page.locator(".qv-advanced-button").getAttribute("aria-pressed")).toBe("false");
    expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true);
    await page.close();
  });

  it("Control and Command together send the arm click with the control's index", async () => {
    const { page } = await openPage(browser);
    await clearPosted(page);
    await page.keyboard.down("Control");
    await page.keyboard.down("Meta");
    await page.mouse.click(168, 252);
    await page.keyboard.up("Meta");
    await page.keyboard.up("Control");
    const arm = (await posted(page)).filter((m) => m.eventId === "proToolsArmClick");
    expect(arm).toHaveLength(1);
    expect(arm[0].payload).toEqual({ x: 168, y: 252, index: 7 });
    expect((await posted(page)).some((m) => m.payload?.eventType === "sliderDragStarted")).toBe(false);
    await page.close();
  });
});
