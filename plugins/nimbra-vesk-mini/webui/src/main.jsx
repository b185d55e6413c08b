import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/style.css";
import { installDiagnostics } from "./bridge/diagnostics.js";
import { blockBrowserGestures, installArmClick } from "./bridge/gestures.js";
import { installKeyboardHandoff } from "./bridge/keyboard.js";
import { installParameterIndexTracking } from "./bridge/juce.js";
import { ThemeProvider } from "./shell/ThemeProvider.jsx";
import { VisualTuningProvider } from "./background/VisualTuning.jsx";
import { MiniLayoutProvider } from "./shell/MiniLayout.jsx";
import { AppRoot } from "./shell/AppRoot.jsx";

installDiagnostics();
console.log("[THE NIMBRA] boot", { mode: import.meta.env.MODE, dev: import.meta.env.DEV, userAgent: navigator.userAgent });
blockBrowserGestures();
installKeyboardHandoff();
installParameterIndexTracking();
installArmClick();

createRoot(document.getElementById("root")).render(
  <StrictMode>
    <ThemeProvider>
      <VisualTuningProvider>
        <MiniLayoutProvider>
          <AppRoot />
        </MiniLayoutProvider>
      </VisualTuningProvider>
    </ThemeProvider>
  </StrictMode>
);
