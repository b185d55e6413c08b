import { describe, expect, it } from "vitest";
import { wordmarkSnap } from "../../src/drawing/wordmarkSnap.js";

// Where the baseline and cap line land, in device pixels, once the transform is applied:
// the scale is about the baseline, so the baseline only moves by the shift.
function landed(box, px, zoom, dpr, r) {
  const H = box.height;
  const T = ((px * zoom) / H) * dpr;
  const f = (H / 1000) * T;
  const yb = (box.top + r.dy) * T + 856.5 * f;
  const yc = yb - 744 * f * r.scale;
  const left = (box.left + r.dx) * T;
  return { yb, yc, left };
}

describe("title snapping", () => {
  const px = 27 / 0.744;
  it.each([
    [1, 1, 30.917, 20.3],
    [2, 1, 61.834, 40.6],
    [1.25, 2, 38.646, 25.4],
    [0.75, 1, 23.188, 15.2],
    [1.5, 1.5, 46.37, 31.9],
  ])("zoom %s, ratio %s: baseline, cap line and left edge on whole device pixels", (zoom, dpr, top, left) => {
    const box = { top, left, height: px * zoom };
    const r = wordmarkSnap({ box, px, zoom, dpr });
    const at = landed(box, px, zoom, dpr, r);
    expect(Math.abs(at.yb - Math.round(at.yb))).toBeLessThan(1e-9);
    expect(Math.abs(at.yc - Math.round(at.yc))).toBeLessThan(1e-9);
    expect(Math.abs(at.left - Math.round(at.left))).toBeLessThan(1e-9);
    expect(Math.abs(r.scale - 1)).toBeLessThan(0.05);
  });

  it("thickens by 0.504 device pixel at any scale", () => {
    for (const [zoom, dpr] of [
      [1, 1],
      [2, 2],
      [0.75, 1],
    ]) {
      const box = { top: 10, left: 10, height: px * zoom };
      const r = wordmarkSnap({ box, px, zoom, dpr });
      const devicePerUnit = (px * zoom * dpr) / 1000;
      expect(r.strokeWidth * devicePerUnit).toBeCloseTo(0.504, 2);
    }
  });

  it("does nothing for an outline with no height", () => {
    expect(wordmarkSnap({ box: { top: 0, left: 0, height: 0 }, px, zoom: 1, dpr: 1 })).toBeNull();
  });
});
