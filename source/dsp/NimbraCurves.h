#pragma once

// The fixed curves that turn the nimbra amount F (0..1) into the Nimbra stage's settings.
// Each is piecewise linear between breakpoints at F = 0, 0.1, 0.35, 0.5, 0.65, 0.8 and 1,
// and 0 at F = 0.
namespace nimbravesk::nimbraCurves
{
enum class Curve
{
    wowDepthBase,
    toneAmount,
    tapeEmphasis,
    tapeDriveLevel,
    heatSaturation,
    heatHighCut,
    heatCompression,
    tapeHissWeight,
};

// The curve's value at F; F outside 0..1 is taken at the nearest end.
double evaluate (Curve curve, double f) noexcept;
} // namespace nimbravesk::nimbraCurves
