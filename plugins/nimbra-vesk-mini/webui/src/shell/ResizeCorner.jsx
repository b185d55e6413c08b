import { useEffect, useRef } from "react";
import { emitToBackend } from "../bridge/juce.js";

// Drag handle in the window's bottom-right corner; asks the editor for a new window size,
// at most once per animation frame and always with the newest size.
export function ResizeCorner() {
  const drag = useRef(null);
  const frame = useRef(0);
  const wanted = useRef(null);

  const endDrag = () => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    try {
      if (d.el.hasPointerCapture(d.pointerId)) d.el.releasePointerCapture(d.pointerId);
    } catch {
      // the element may already be gone
    }
  };

  useEffect(() => {
    const onHidden = () => {
      if (document.visibilityState === "hidden") endDrag();
    };
    // While the handle holds the pointer, its release or the loss of the capture ends the drag.
    // An embedded web view without the keyboard (an X11 plug whose toolkit counts focus by where
    // the pointer is) reports a blur as soon as the pointer crosses the window's edge, which a
    // growing drag always does before the window catches up.
    const onBlur = () => {
      const d = drag.current;
      if (d && d.el.hasPointerCapture(d.pointerId)) return;
      endDrag();
    };
    window.addEventListener("blur", onBlur);
    document.addEventListener("visibilitychange", onHidden);
    return () => {
      window.removeEventListener("blur", onBlur);
      document.removeEventListener("visibilitychange", onHidden);
      cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, []);

  const onPointerDown = (e) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = {
      el: e.currentTarget,
      pointerId: e.pointerId,
      screenX: e.screenX,
      screenY: e.screenY,
      width: window.innerWidth,
      height: window.innerHeight,
    };
  };

  const onPointerMove = (e) => {
    const d = drag.current;
    if (!d || e.pointerId !== d.pointerId) return;
    if (e.buttons === 0) {
      endDrag();
      return;
    }
    wanted.current = {
      w: Math.round(d.width + e.screenX - d.screenX),
      h: Math.round(d.height + e.screenY - d.screenY),
    };
    if (!frame.current) {
      frame.current = requestAnimationFrame(() => {
        frame.current = 0;
        if (wanted.current) emitToBackend("resizeWindowTo", wanted.current);
      });
    }
  };

  return (
    <div
      className="qv-resize-corner"
      data-qv-control="resize-corner"
      style={{ position: "fixed", right: 0, bottom: 0, width: 16, height: 16, cursor: "nwse-resize", touchAction: "none", zIndex: 10 }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endDrag}
      onPointerCancel={endDrag}
      onLostPointerCapture={endDrag}
    />
  );
}
