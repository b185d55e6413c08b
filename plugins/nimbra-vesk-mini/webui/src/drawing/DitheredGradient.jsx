import { useEffect, useRef, useState } from "react";
import { useStage } from "../shell/stageContext.js";
import { gradientPixelSize, renderDitheredGradient } from "./ditherGradient.js";

const kSettleMs = 150;

// Canvas holding the dithered gradient at one canvas pixel per device pixel. Repainted only
// when that pixel size changes.
export function DitheredGradient({ width, height, gradient, style }) {
  const canvas = useRef(null);
  const painted = useRef(null);
  const { zoom } = useStage();
  const [settledZoom, setSettledZoom] = useState(zoom);
  const [resizeTick, setResizeTick] = useState(0);

  useEffect(() => {
    const t = setTimeout(() => setSettledZoom(zoom), kSettleMs);
    return () => clearTimeout(t);
  }, [zoom]);

  useEffect(() => {
    let t = 0;
    const onResize = () => {
      clearTimeout(t);
      t = setTimeout(() => setResizeTick((n) => n + 1), kSettleMs);
    };
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("resize", onResize);
      clearTimeout(t);
    };
  }, []);

  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const { pw, ph } = gradientPixelSize(width, height, settledZoom, window.devicePixelRatio);
    const key = `${pw}x${ph}`;
    if (painted.current && painted.current.key === key && painted.current.gradient === gradient) return;
    const ctx = el.getContext("2d");
    if (!ctx) return;
    el.width = pw;
    el.height = ph;
    ctx.putImageData(new ImageData(renderDitheredGradient(pw, ph, width, height, gradient), pw, ph), 0, 0);
    painted.current = { key, gradient };
  }, [width, height, gradient, settledZoom, resizeTick]);

  return <canvas ref={canvas} className="qv-dithered-gradient" style={{ display: "block", width, height, ...style }} />;
}
