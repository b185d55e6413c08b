#pragma once

#include "dsp/StereoLanes.h"

namespace nimbravesk
{
// The approximation's two polynomials at z = x * x: tanh x is close to x * p / q. Always
// inlined, like the vector versions below; works on a plain double too.
template <typename Value>
[[gnu::always_inline]] inline void fastTanhTerms (const Value& z, Value& p, Value& q) noexcept
{
    p = (((1.3613403376799837e-08 * z + 2.0798869755798456e-05) * z + 0.0035072564685465703) * z + 0.1339089681322983)
            * z
        + 0.9999999858673968;
    q = (((7.883357168135541e-07 * z + 0.0003304621363884513) * z + 0.025921516086398935) * z + 0.4672421697855748) * z
        + 1.0;
}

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
    double p, q;
    fastTanhTerms (z, p, q);
    return x * p / q;
}

// The same on a GCC/Clang vector of doubles (both channels, or more), lane by lane the same
// value as the scalar version. Always inlined, so that it takes on the instruction set of the
// function that uses it; the vectors go by reference, so that a wider vector never crosses a
// function boundary of a narrower instruction set.
template <typename Vector>
[[gnu::always_inline]] inline void fastTanhVector (const Vector& x, Vector& result) noexcept
{
    const Vector z = x * x;
    Vector p, q;
    fastTanhTerms (z, p, q);
    const Vector ratio = x * p / q;
    const Vector one = Vector{} + 1.0;
    result = x >= 9.0 ? one : (x <= -9.0 ? -one : ratio);
}

// fastTanh as a fraction numerator / denominator, the denominator 1 or more: for a caller that
// combines several of them into one division. Dividing gives fastTanh to within a few units in
// the last place. Always inlined, like fastTanhVector; works on a plain double too.
template <typename Vector>
[[gnu::always_inline]] inline void fastTanhFraction (const Vector& x, Vector& numerator, Vector& denominator) noexcept
{
    const Vector z = x * x;
    Vector p, q;
    fastTanhTerms (z, p, q);
    const Vector one = Vector{} + 1.0;
    numerator = x >= 9.0 ? one : (x <= -9.0 ? -one : x * p);
    denominator = ((x >= 9.0) | (x <= -9.0)) ? one : q;
}

inline Lanes fastTanh (Lanes x) noexcept
{
    Lanes result;
    fastTanhVector (x, result);
    return result;
}
} // namespace nimbravesk
