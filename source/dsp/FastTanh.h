#pragma once

#include "dsp/StereoLanes.h"

namespace nimbravesk
{
// Rational tanh approximation (degree 9 over degree 8) shared by the tape transport and the heat
// channel: odd, 0 at 0, exactly +/-1 from +/-9 on. Cheap enough to run several times per sample,
// so the per-sample paths never call libm.
inline double fastTanh (double x) noexcept
{
    if (x >= 9.0)
        return 1.0;
    if (x <= -9.0)
        return -1.0;

    const double z = x * x;
    const double p =
        (((1.3613403376799837e-08 * z + 2.0798869755798456e-05) * z + 0.0035072564685465703) * z + 0.1339089681322983)
            * z
        + 0.9999999858673968;
    const double q =
        (((7.883357168135541e-07 * z + 0.0003304621363884513) * z + 0.025921516086398935) * z + 0.4672421697855748) * z
        + 1.0;
    return x * p / q;
}

// The same for both channels at once, lane by lane the same value as the scalar version.
inline Lanes fastTanh (Lanes x) noexcept
{
    const Lanes z = x * x;
    const Lanes p =
        (((1.3613403376799837e-08 * z + 2.0798869755798456e-05) * z + 0.0035072564685465703) * z + 0.1339089681322983)
            * z
        + 0.9999999858673968;
    const Lanes q =
        (((7.883357168135541e-07 * z + 0.0003304621363884513) * z + 0.025921516086398935) * z + 0.4672421697855748) * z
        + 1.0;
    const Lanes ratio = x * p / q;
    return lanes::select (x >= 9.0, lanes::both<Lanes> (1.0),
                          lanes::select (x <= -9.0, lanes::both<Lanes> (-1.0), ratio));
}
} // namespace nimbravesk
