import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { useStage } from "../shell/stageContext.js";
import { wordmarkSnap } from "./wordmarkSnap.js";

const kSettleMs = 400;

// The title as a vector outline at `px` pixels high, filled and stroked in the current colour.
export function Wordmark({ outline, px }) {
  const svg = useRef(null);
  const path = useRef(null);
  const { zoom } = useStage();
  const width = (outline.width / 1000) * px;

  const snap = useCallback(() => {
    const el = svg.current;
    if (!el) return;
    el.style.transform = "";
    const r = el.getBoundingClientRect();
    const result = wordmarkSnap({
      box: { top: r.top, left: r.left, height: r.height },
      px,
      zoom,
      dpr: window.devicePixelRatio || 1,
      baseline: outline.baseline,
      capHeight: outline.capHeight,
    });
    if (!result) return;
    path.current.setAttribute("stroke-width", String(result.strokeWidth));
    // Measured units per own pixel: 1 where rectangles ignore CSS zoom, zoom where they
    // include it (and under a transform). Shifts are applied in the element's own pixels.
    const g = r.height / px;
    el.style.transformOrigin = `0px ${(outline.baseline / 1000) * px}px`;
    el.style.transform = `translate(${result.dx / g}px, ${result.dy / g}px) scale(${result.scale})`;
  }, [px, zoom, outline]);

  useLayoutEffect(() => {
    snap();
  }, [snap]);

  useEffect(() => {
    let t = 0;
    const onResize = () => {
      snap();
      clearTimeout(t);
      t = setTimeout(snap, kSettleMs);
    };
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("resize", onResize);
      clearTimeout(t);
    };
  }, [snap]);

  return (
    <svg
      ref={svg}
      className="qv-wordmark"
      role="img"
      aria-label={outline.label}
      width={width}
      height={px}
      viewBox={`0 0 ${outline.width} 1000`}
      style={{ display: "block", overflow: "visible" }}
    >
      <path ref={path} d={outline.path} fill="currentColor" stroke="currentColor" strokeLinejoin="miter" style={{ paintOrder: "stroke" }} />
    </svg>
  );
}
