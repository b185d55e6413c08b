import { createContext, useContext, useEffect, useRef } from "react";
import { emitToBackend } from "../bridge/juce.js";

// The card's layout record, fixed in this build (design pixels).
export const kMiniLayout = Object.freeze({
  reveal: 18,
  cardW: 300,
  cardH: 395,
  headerH: 53,
  footerH: 54,
  subDy: -89,
  heroDy: 36.5,
  subSpread: 61,
  heroScale: 1,
  barAboveLine: 14.5,
  barInset: 18,
  advSpread: 72,
  titleCapPx: 27,
  logoPx: 34,
});

export function designSizeOf(layout) {
  return { w: layout.cardW + 2 * layout.reveal, h: layout.cardH + 2 * layout.reveal };
}

const MiniLayoutContext = createContext(null);

export function MiniLayoutProvider({ children, layout = kMiniLayout }) {
  const size = designSizeOf(layout);
  const lastSent = useRef(null);

  // Announce the design size one frame after mounting and whenever it changes.
  useEffect(() => {
    const last = lastSent.current;
    if (last && last.w === size.w && last.h === size.h) return undefined;
    const frame = requestAnimationFrame(() => {
      lastSent.current = size;
      emitToBackend("setDesignSize", { w: size.w, h: size.h });
    });
    return () => cancelAnimationFrame(frame);
  }, [size.w, size.h]);

  return <MiniLayoutContext.Provider value={layout}>{children}</MiniLayoutContext.Provider>;
}

export function useMiniLayout() {
  const layout = useContext(MiniLayoutContext);
  if (!layout) throw new Error("useMiniLayout must be used inside <MiniLayoutProvider>");
  return layout;
}

// Positions derived from the record (see the card's layout table).
export function cardGeometry(L) {
  const inset = 8;
  const centreX = L.reveal + L.cardW / 2;
  const centreY = L.reveal + L.cardH / 2;
  const topRule = L.reveal + L.headerH;
  const bottomRule = L.reveal + L.cardH - L.footerH;
  return {
    inset,
    centreX,
    centreY,
    topRule,
    bottomRule,
    titleCentreY: (L.reveal + inset + topRule) / 2,
    logoCentreY: (bottomRule + L.reveal + L.cardH - inset) / 2,
    footerY: bottomRule - L.barAboveLine,
    footerLeft: L.reveal + inset + L.barInset,
    footerRight: L.reveal + L.cardW - inset - L.barInset,
    hero: { x: centreX, y: centreY + L.heroDy },
    upperLeft: { x: centreX - L.subSpread, y: centreY + L.subDy },
    upperRight: { x: centreX + L.subSpread, y: centreY + L.subDy },
    advLeftX: centreX - L.advSpread,
    advRightX: centreX + L.advSpread,
  };
}
