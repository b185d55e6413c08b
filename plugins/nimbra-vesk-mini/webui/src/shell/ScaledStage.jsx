import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { StageContext } from "./stageContext.js";

const kLiveResizeMs = 180;

// WebKit outside Chromium draws CSS zoom below 1 badly; a transform looks right there.
export function isPlainWebKit(userAgent) {
  const ua = String(userAgent).toLowerCase();
  return ua.includes("applewebkit") && !ua.includes("chrome") && !ua.includes("chromium");
}

export function hitTestCorrection(designWidth, zoom, measuredWidth) {
  if (!(measuredWidth > 0)) return null;
  const c = (designWidth * zoom) / measuredWidth;
  return Math.abs(c - 1) <= 0.001 ? 1 : c;
}

export function ScaledStage({ width, height, background, children }) {
  const [zoom, setZoom] = useState(() => window.innerWidth / width);
  const [liveResize, setLiveResize] = useState(false);
  const [correction, setCorrection] = useState(1);
  const contentRef = useRef(null);
  const lastInnerWidth = useRef(window.innerWidth);
  const liveTimer = useRef(0);

  const update = useCallback(() => {
    setZoom(window.innerWidth / width);
    if (window.innerWidth !== lastInnerWidth.current) {
      lastInnerWidth.current = window.innerWidth;
      setLiveResize(true);
      clearTimeout(liveTimer.current);
      liveTimer.current = setTimeout(() => setLiveResize(false), kLiveResizeMs);
    }
  }, [width]);

  useEffect(() => {
    setZoom(window.innerWidth / width);
    window.addEventListener("resize", update);
    return () => {
      window.removeEventListener("resize", update);
      clearTimeout(liveTimer.current);
    };
  }, [width, update]);

  const useTransform = liveResize || (zoom < 1 && isPlainWebKit(navigator.userAgent));

  useLayoutEffect(() => {
    const el = contentRef.current;
    if (!el) return;
    const c = hitTestCorrection(width, zoom, el.getBoundingClientRect().width);
    if (c !== null) setCorrection(c);
  }, [zoom, useTransform, width]);

  const layerStyle = {
    position: "fixed",
    left: 0,
    top: 0,
    width,
    height,
    ...(useTransform ? { transform: `scale(${zoom})`, transformOrigin: "0 0" } : { zoom }),
  };

  return (
    <StageContext.Provider value={{ zoom, correction }}>
      <div className="qv-stage-bg" data-mode={useTransform ? "transform" : "zoom"} style={layerStyle}>
        {background}
      </div>
      <div className="qv-stage-content" ref={contentRef} style={layerStyle}>
        {children}
      </div>
    </StageContext.Provider>
  );
}
