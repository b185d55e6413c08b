import { describe, expect, it } from "vitest";
import { gradientPixelSize, kCardGradient, kDitherSeed, renderDitheredGradient, xorshift32 } from "../../src/drawing/ditherGradient.js";

describe("dithered card gradient", () => {
  it("repaints the same pixels at the same size", () => {
    const a = renderDitheredGradient(141, 144, 282, 288, kCardGradient);
    const b = renderDitheredGradient(141, 144, 282, 288, kCardGradient);
    expect(Buffer.from(a).equals(Buffer.from(b))).toBe(true);
  });

  it("uses the golden-ratio seed of the 13/17/5 xorshift", () => {
    expect(kDitherSeed).toBe(0x9e3779b9);
    expect(kDitherSeed | 0).toBe(-1640531527);
    // first value by hand: x ^= x << 13; x ^= x >>> 17; x ^= x << 5 (all 32-bit)
    let x = 0x9e3779b9;
    x = (x ^ (x << 13)) >>> 0;
    x = (x ^ (x >>> 17)) >>> 0;
    x = (x ^ (x << 5)) >>> 0;
    expect(xorshift32(kDitherSeed)()).toBe(x / 2 ** 32);
  });

  it("sizes the canvas in device pixels", () => {
    expect(gradientPixelSize(282, 288, 2, 2)).toEqual({ pw: 1128, ph: 1152 });
    expect(gradientPixelSize(282, 288, 1, 1)).toEqual({ pw: 282, ph: 288 });
    expect(gradientPixelSize(282, 288, 0.75, 0.5)).toEqual({ pw: 212, ph: 216 });
    expect(gradientPixelSize(0.1, 0.1, 1, 1)).toEqual({ pw: 1, ph: 1 });
  });

  it("runs from opaque (34,34,34) to (16,16,16) along 137.43 degrees, dithered by at most one step", () => {
    const pw = 282;
    const ph = 288;
    const px = renderDitheredGradient(pw, ph, pw, ph, kCardGradient);
    const at = (x, y) => Array.from(px.slice((y * pw + x) * 4, (y * pw + x) * 4 + 4));
    // 137.43 degrees points down and to the right: top-left is the light end
    for (const [x, y, c] of [
      [0, 0, 34],
      [pw - 1, ph - 1, 16],
    ]) {
      const [r, g, b, a] = at(x, y);
      expect(a).toBe(255);
      for (const v of [r, g, b]) expect(Math.abs(v - c)).toBeLessThanOrEqual(1);
    }
    // the noise averages out: a block's mean follows the plain gradient
    let sum = 0;
    let n = 0;
    for (let y = 0; y < ph; y++)
      for (let x = 0; x < pw; x++) {
        sum += px[(y * pw + x) * 4];
        n += 1;
      }
    const mean = sum / n;
    expect(mean).toBeGreaterThan(20);
    expect(mean).toBeLessThan(30);
  });

  it("actually dithers: neighbouring pixels in a flat stretch differ", () => {
    const px = renderDitheredGradient(64, 1, 64, 1, { ...kCardGradient, angle: 0 });
    const reds = new Set();
    for (let x = 0; x < 64; x++) reds.add(px[x * 4]);
    expect(reds.size).toBeGreaterThan(1);
  });
});
