import { useStage } from "../shell/stageContext.js";
import { snapToDevice } from "./knobGeometry.js";

// Content beside a knob (the TAPE/TUBE switch), snapped to device pixels.
export function KnobSideSlot({ x, centreY, children }) {
  const { zoom } = useStage();
  const dpr = window.devicePixelRatio || 1;
  return (
    <div
      className="qv-knob-side"
      style={{ position: "absolute", left: snapToDevice(x, zoom, dpr), top: snapToDevice(centreY - 0.5, zoom, dpr) - 14.5, pointerEvents: "auto" }}
    >
      {children}
    </div>
  );
}
