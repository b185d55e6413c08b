import { useRef } from "react";

// Dims the whole stage and holds one card; a click on the dimmed area closes it.
export function OverlayDialog({ closable = true, onClose, label, cardHeight, children }) {
  const card = useRef(null);
  return (
    <div
      className="qv-overlay"
      role="dialog"
      aria-modal="true"
      aria-label={label}
      style={{ position: "absolute", inset: 0, background: "rgba(11, 10, 11, 0.9)", zIndex: 20, display: "grid", placeItems: "center" }}
      onClick={(e) => {
        if (closable && card.current && !card.current.contains(e.target)) onClose?.();
      }}
    >
      <div
        ref={card}
        className="qv-overlay-card"
        style={{
          position: "relative",
          boxSizing: "border-box",
          width: 300,
          height: cardHeight,
          padding: "0 36px",
          borderRadius: 22,
          background: "#0B0A0B",
          border: "1px solid rgba(255, 255, 255, 0.1)",
          boxShadow: "0 18px 50px rgba(0, 0, 0, 0.55)",
          display: "flex",
          flexDirection: "column",
          alignItems: "center",
        }}
      >
        {children}
      </div>
    </div>
  );
}
