#include "dsp/NimbraCurves.h"

namespace nimbravesk::nimbraCurves
{
namespace
{
constexpr int kPoints = 7;
constexpr double kBreakpoints[kPoints] = { 0.0, 0.1, 0.35, 0.5, 0.65, 0.8, 1.0 };

// One row per Curve, in the enum's order.
constexpr double kValues[8][kPoints] = {
    { 0.0, 0.24, 0.40, 0.40, 0.40, 0.44, 0.44 },  // wow depth base
    { 0.0, 0.1, 0.35, 0.45, 0.45, 0.45, 0.45 },   // tone amount o
    { 0.0, 0.1, 0.2, 0.275, 0.3, 0.375, 0.375 },  // tape emphasis
    { 0.0, 0.1, 0.28, 0.36, 0.40, 0.425, 0.45 },  // tape drive level l
    { 0.0, 0.08, 0.10, 0.16, 0.201, 0.25, 0.25 }, // heat saturation factor G
    { 0.0, 0.1, 0.28, 0.35, 0.35, 0.45, 0.45 },   // heat high-cut amount g
    { 0.0, 0.1, 0.2, 0.25, 0.3, 0.35, 0.35 },     // heat compression amount Y
    { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.03 },       // tape hiss weight: only above F = 0.8
};
} // namespace

double evaluate (Curve curve, double f) noexcept
{
    const double* values = kValues[static_cast<int> (curve)];
    if (!(f > 0.0))
        return values[0];
    if (f >= 1.0)
        return values[kPoints - 1];

    // A value exactly on a breakpoint belongs to the lower segment.
    int segment = 0;
    while (f > kBreakpoints[segment + 1])
        ++segment;

    const double x0 = kBreakpoints[segment], x1 = kBreakpoints[segment + 1];
    const double y0 = values[segment], y1 = values[segment + 1];
    return y0 + (y1 - y0) * (f - x0) / (x1 - x0);
}
} // namespace nimbravesk::nimbraCurves
