import { useEffect, useRef, useState } from "react";
import { parameterIndexAttributes } from "../bridge/paramIndex.js";
import { useStage } from "../shell/stageContext.js";
import { HeroShadows } from "./HeroShadows.jsx";
import { KnobLabel } from "./KnobLabel.jsx";
import { KnobSideSlot } from "./KnobSideSlot.jsx";
import { ValueEntry } from "./ValueEntry.jsx";
import { dragValue, kArcStartDeg, kKnobSizes, pointAt, valueArcPath, wheelValue } from "./knobGeometry.js";
import { useParameter } from "./useParameter.js";
import { kKnobTable } from "./valueTables.js";
import { kColours } from "./colours.js";

const kDragThresholdPx = 3;
const kWheelGestureMs = 250;

export function isMacPlatform() {
  const text = (typeof navigator !== "undefined" && (navigator.platform || navigator.userAgent)) || "";
  return /mac/i.test(text);
}

function Dial({ size, n, off, uid }) {
  const geo = kKnobSizes[size];
  const E = geo.box;
  const g = E / 2;
  const r = geo.arc;
  const arc = valueArcPath(g, r, n);
  const tickIn = pointAt(g, r - geo.arcWidth / 2, kArcStartDeg);
  const tickOut = pointAt(g, r + geo.arcWidth / 2, kArcStartDeg);
  const arcGrad = `${uid}a`;
  const bodyGrad = `${uid}b`;
  return (
    <svg viewBox={`0 0 ${E} ${E}`} width="100%" height="100%" style={{ display: "block", overflow: "visible" }}>
      <defs>
        <radialGradient id={bodyGrad} cx={g} cy={g} r={geo.body} gradientUnits="userSpaceOnUse">
          <stop offset="0" stopColor={kColours.knobCentre} />
          <stop offset="0.9" stopColor={kColours.card} />
        </radialGradient>
        <linearGradient id={arcGrad} gradientUnits="userSpaceOnUse" x1={g - 0.83 * r} y1={g + 0.644 * r} x2={g + 1.129 * r} y2={g + 0.361 * r}>
          <stop offset="0" stopColor={off ? kColours.line : kColours.arcStart} />
          <stop offset="0.97" stopColor={off ? kColours.ivory : kColours.arcEnd} />
        </linearGradient>
      </defs>
      <circle cx={g} cy={g} r={geo.edge + geo.edgeWidth / 2} fill="transparent" />
      <circle cx={g} cy={g} r={geo.body} fill={`url(#${bodyGrad})`} />
      <circle cx={g} cy={g} r={geo.edge} fill="none" stroke={kColours.line} strokeWidth={geo.edgeWidth} />
      {arc && <path className="qv-knob-arc" d={arc} fill="none" stroke={`url(#${arcGrad})`} strokeWidth={geo.arcWidth} />}
      <line x1={tickIn.x} y1={tickIn.y} x2={tickOut.x} y2={tickOut.y} stroke={off ? kColours.line : kColours.arcStart} strokeWidth="1" />
    </svg>
  );
}

// One rotary control bound to a parameter. Positions are design pixels of the stage.
export function Knob({ paramId, size = "small", x, y, scale = 1, caption, captionDrop, side, off = false, onValueSet }) {
  const param = useParameter(paramId);
  const state = param.state;
  const { zoom, correction } = useStage();
  const geo = kKnobSizes[size];
  const W = geo.box * scale;
  const entry = kKnobTable[paramId];
  const [own, setOwn] = useState(null);
  const [editing, setEditing] = useState(false);
  const ownRef = useRef(null);
  const drag = useRef(null);
  const wheel = useRef({ active: false, timer: 0 });
  const dialRef = useRef(null);
  const valueTextRef = useRef(null);
  const latest = useRef({});
  latest.current = { zoom, param, onValueSet };
  const uid = `qvk${paramId.replace(/[^a-z0-9]/gi, "")}`;

  const n = own ?? param.normalised;

  const showOwn = (v) => {
    ownRef.current = v;
    setOwn(v);
  };

  const send = (v) => {
    state.setNormalisedValue(v);
    showOwn(v);
    latest.current.onValueSet?.();
  };

  const endWheel = () => {
    const w = wheel.current;
    clearTimeout(w.timer);
    if (!w.active) return;
    w.active = false;
    state.sliderDragEnded();
    if (!drag.current) showOwn(null);
  };

  const endDrag = () => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    document.body.classList.remove("qv-grabbing");
    try {
      if (d.el.hasPointerCapture(d.pointerId)) d.el.releasePointerCapture(d.pointerId);
    } catch {
      // element already detached
    }
    if (d.started) state.sliderDragEnded();
    showOwn(null);
  };

  const endRef = useRef({ endDrag, endWheel });
  endRef.current = { endDrag, endWheel };

  useEffect(() => {
    const onBlur = () => endRef.current.endDrag();
    const onHidden = () => {
      if (document.visibilityState === "hidden") endRef.current.endDrag();
    };
    window.addEventListener("blur", onBlur);
    document.addEventListener("visibilitychange", onHidden);
    return () => {
      window.removeEventListener("blur", onBlur);
      document.removeEventListener("visibilitychange", onHidden);
      endRef.current.endDrag();
      endRef.current.endWheel();
    };
  }, []);

  // Wheel needs a non-passive listener so the page never scrolls.
  useEffect(() => {
    const el = dialRef.current;
    if (!el) return undefined;
    const onWheel = (e) => {
      e.preventDefault();
      const current = ownRef.current ?? latest.current.param.normalised;
      const v = wheelValue(current, e.deltaY, e.shiftKey);
      if (v === null) return;
      const w = wheel.current;
      if (!w.active) {
        w.active = true;
        state.sliderDragStarted();
      }
      send(v);
      clearTimeout(w.timer);
      w.timer = setTimeout(() => endRef.current.endWheel(), kWheelGestureMs);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  });

  const onPointerDown = (e) => {
    if (e.button !== 0) return;
    if (e.ctrlKey && (e.metaKey || isMacPlatform())) return;
    endWheel();
    if (e.altKey) {
      param.resetToDefault();
      return;
    }
    const el = e.currentTarget;
    el.setPointerCapture(e.pointerId);
    drag.current = { el, pointerId: e.pointerId, x: e.clientX, y: e.clientY, press: n, started: false };
    document.body.classList.add("qv-grabbing");
  };

  const onPointerMove = (e) => {
    const d = drag.current;
    if (!d || e.pointerId !== d.pointerId) return;
    if (e.buttons === 0) {
      endDrag();
      return;
    }
    const dy = d.y - e.clientY;
    if (!d.started) {
      if (Math.hypot(e.clientX - d.x, dy) < kDragThresholdPx) return;
      d.started = true;
      state.sliderDragStarted();
    }
    send(dragValue(d.press, dy, latest.current.zoom, e.shiftKey));
  };

  const onDoubleClick = (e) => {
    const box = valueTextRef.current?.getBoundingClientRect();
    const c = correction;
    const inside =
      box &&
      e.clientX >= box.left * c &&
      e.clientX <= box.right * c &&
      e.clientY >= box.top * c &&
      e.clientY <= box.bottom * c;
    if (entry?.parse && inside) setEditing(true);
    else param.resetToDefault();
  };

  const commitEntry = (text) => {
    setEditing(false);
    const v = entry.parse(text);
    if (v === null || !Number.isFinite(v)) return;
    param.setScaled(v);
    latest.current.onValueSet?.();
  };

  const valueText = entry ? entry.format(param.scaled) : String(param.scaled);
  const k = Math.max(3, window.devicePixelRatio || 1);
  const textColour = off ? kColours.grey : kColours.accent;

  return (
    <>
      <div
        className="qv-knob"
        style={{ position: "absolute", left: x - W / 2, top: y - W / 2, width: W, height: W, pointerEvents: "none" }}
        {...parameterIndexAttributes(paramId)}
      >
        {size === "hero" && <HeroShadows centre={W / 2} scale={scale} />}
        <div
          ref={dialRef}
          className="qv-knob-dial"
          role="slider"
          aria-label={caption}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(n * 100)}
          style={{
            position: "absolute",
            left: 0,
            top: 0,
            width: W * k,
            height: W * k,
            transform: `scale(${1 / k})`,
            transformOrigin: "0 0",
            pointerEvents: "auto",
            touchAction: "none",
            cursor: "grab",
          }}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={endDrag}
          onPointerCancel={endDrag}
          onDoubleClick={onDoubleClick}
        >
          <Dial size={size} n={n} off={off} uid={uid} />
        </div>
        {editing ? (
          <ValueEntry
            initialText={/\d/.test(valueText) ? valueText : ""}
            knobWidth={W}
            size={size}
            onCommit={commitEntry}
            onCancel={() => setEditing(false)}
          />
        ) : (
          <div
            ref={valueTextRef}
            className="qv-text11 qv-knob-value"
            style={{
              position: "absolute",
              left: 0,
              top: W / 2 - 6,
              width: W,
              height: 12,
              lineHeight: "12px",
              textAlign: "center",
              color: textColour,
              pointerEvents: "none",
            }}
          >
            {valueText}
          </div>
        )}
      </div>
      {caption && <KnobLabel x={x} y={y + (captionDrop ?? geo.captionDrop * scale)} text={caption} />}
      {side && (
        <KnobSideSlot x={x + W / 2 + 7} centreY={y}>
          {side}
        </KnobSideSlot>
      )}
    </>
  );
}
