import { describe, expect, it } from "vitest";
import { bandTargets, ditherLevels, ease, follow, frameStep, isBassHit, kBayer4, level } from "../../src/background/nebulaMath.js";

describe("frame timing", () => {
  it("draws every second frame of a 60 Hz display when throttled", () => {
    const period = 1000 / 60;
    let last = null;
    const drawn = [];
    for (let i = 0; i < 12; i++) {
      const now = 1000 + i * period;
      const k = frameStep(now, last, true);
      if (k !== null) {
        last = now;
        drawn.push(i);
      }
    }
    expect(drawn).toEqual([0, 2, 4, 6, 8, 10]);
  });

  it.each([
    [null, 500, 1],
    [1000, 1040, 2.4],
    [1000, 1100, 3],
    [1000, 1001, 0.25],
  ])("last %s, now %s gives k %s without throttle", (last, now, k) => {
    expect(frameStep(now, last, false)).toBeCloseTo(k, 9);
  });
});

describe("levels and smoothing", () => {
  it.each([
    [0, 0],
    [-1, 0],
    [NaN, 0],
    [0.1, 0.1505],
    [0.9, 0.5],
    [0.3, 0.301],
    [10, 1],
    [1000, 1],
  ])("level(%s) is about %s", (x, l) => {
    expect(level(x)).toBeCloseTo(l, 3);
  });

  it("eases by the same total over k frames as over one k-times-longer frame", () => {
    expect(ease(0.2, 1)).toBeCloseTo(0.2, 12);
    const twoSteps = 1 - (1 - ease(0.2, 1)) ** 2;
    expect(ease(0.2, 2)).toBeCloseTo(twoSteps, 12);
    expect(follow(0, 1, 0.18, 0.06, 1)).toBeCloseTo(0.18, 12);
    expect(follow(1, 0, 0.18, 0.06, 1)).toBeCloseTo(0.94, 12);
  });
});

describe("bands from meters", () => {
  it("fills bands 0-3, 4-7 and 8-11 from bass, mid and high without a spectrum", () => {
    const t = bandTargets({ bass: 0.9, mid: 0.1, high: 0 });
    expect(t.slice(0, 4).every((v) => Math.abs(v - 0.5) < 1e-3)).toBe(true);
    expect(t.slice(4, 8).every((v) => Math.abs(v - 0.1505) < 1e-3)).toBe(true);
    expect(t.slice(8)).toEqual([0, 0, 0, 0]);
  });

  it("averages five neighbours of a 60-band spectrum", () => {
    const spectrum = Array.from({ length: 60 }, (_, i) => i);
    const t = bandTargets({ spectrum, bass: 1 });
    expect(t).toEqual(Array.from({ length: 12 }, (_, k) => 5 * k + 2));
  });

  it("ignores a spectrum shorter than 12 values", () => {
    const t = bandTargets({ spectrum: [1, 1, 1], bass: 0, mid: 0, high: 0 });
    expect(t.every((v) => v === 0)).toBe(true);
  });
});

describe("bass hits and dithering", () => {
  it("a jump of the bass from 0.1 to 0.9 is a hit; a rise to 0.3 never is", () => {
    expect(isBassHit(level(0.9), level(0.1), 1, 0.32)).toBe(true);
    expect(isBassHit(level(0.3), 0, 1, 0.32)).toBe(false);
    expect(isBassHit(level(0.3), 0, 0.25, 0.32)).toBe(false);
  });

  it("goes from 48 levels at no Derez to 7 at full Derez, through the 4 x 4 Bayer matrix", () => {
    expect(ditherLevels(0)).toBe(48);
    expect(ditherLevels(1)).toBe(7);
    expect(ditherLevels(5)).toBe(7);
    expect([...kBayer4].sort((a, b) => a - b)).toEqual(Array.from({ length: 16 }, (_, i) => i));
  });
});
