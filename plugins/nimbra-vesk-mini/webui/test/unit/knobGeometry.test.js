import { describe, expect, it } from "vitest";
import { dragValue, pointAt, snapToDevice, valueArcPath, wheelValue } from "../../src/card/knobGeometry.js";

describe("knob drag and wheel", () => {
  it.each([
    ["100 design pixels up at zoom 1", 0.2, 100, 1, false, 0.7],
    ["the same with Shift", 0.2, 100, 1, true, 0.325],
    ["200 client pixels at zoom 2 are 100 design pixels", 0.2, 200, 2, false, 0.7],
    ["down past the bottom clamps", 0.2, -500, 1, false, 0],
    ["up past the top clamps", 0.9, 500, 1, false, 1],
  ])("%s", (_n, press, dy, zoom, fine, value) => {
    expect(dragValue(press, dy, zoom, fine)).toBeCloseTo(value, 12);
  });

  it.each([
    ["one notch down at 0.2", 0.2, 100, false, 0.19],
    ["one notch up with Shift", 0.2, -100, true, 0.202],
    ["a notch down at 0 does nothing", 0, 100, false, null],
    ["a notch up at 1 does nothing", 1, -3, false, null],
    ["a notch up at 0 moves", 0, -1, false, 0.01],
  ])("%s", (_n, n, deltaY, fine, value) => {
    const v = wheelValue(n, deltaY, fine);
    if (value === null) expect(v).toBeNull();
    else expect(v).toBeCloseTo(value, 12);
  });
});

describe("knob drawing", () => {
  it("puts angle 0 straight up and 90 to the right", () => {
    const up = pointAt(30, 10, 0);
    const right = pointAt(30, 10, 90);
    expect(up.x).toBeCloseTo(30, 12);
    expect(up.y).toBeCloseTo(20, 12);
    expect(right.x).toBeCloseTo(40, 12);
    expect(right.y).toBeCloseTo(30, 12);
  });

  it("draws the value arc from -120 degrees, with the large-arc flag past half a turn", () => {
    const full = valueArcPath(30, 24.9, 1);
    // -120 and +120 degrees at radius 24.9 around (30, 30)
    const sx = (30 + 24.9 * Math.cos((-210 * Math.PI) / 180)).toFixed(3);
    const sy = (30 + 24.9 * Math.sin((-210 * Math.PI) / 180)).toFixed(3);
    const ex = (30 + 24.9 * Math.cos((30 * Math.PI) / 180)).toFixed(3);
    expect(full).toBe(`M ${sx} ${sy} A 24.900 24.900 0 1 1 ${ex} ${sy}`);
    expect(valueArcPath(30, 24.9, 0.5)).toMatch(/ 0 0 1 30\.000 5\.100$/);
  });

  it("draws nothing at the bottom of the range", () => {
    expect(valueArcPath(30, 24.9, 0)).toBeNull();
    expect(valueArcPath(30, 24.9, 0.005)).toBeNull();
    expect(valueArcPath(30, 24.9, 0.006)).not.toBeNull();
  });

  it("snaps to device pixels", () => {
    expect(snapToDevice(126, 1, 1)).toBe(126);
    expect(snapToDevice(126.3, 1, 1)).toBe(126);
    expect(snapToDevice(126.3, 2, 1)).toBe(126.5);
    expect(snapToDevice(126.3, 1.25, 2)).toBeCloseTo(126.4, 12);
  });
});
