#pragma once

namespace nimbravesk
{
// exp(x) - 1 and tanh(x) on a GCC/Clang vector of doubles, without a library call, to within a
// few units in the last place of the library's expm1 and tanh (absolute error below 1e-15 for
// tanh): for per-sample waveshapers whose output should not move when they stop calling libm.
// Lane by lane the same value whatever the vector width. Always inlined, with the vectors by
// reference, so that they take on the instruction set of the function that uses them.

// exp(x) - 1 for x up to 709 (larger values are not handled); -1 below -708; NaN stays NaN.
// x = k ln 2 + r with |r| <= ln 2 / 2, exp(r) - 1 from its Taylor series to r^12 / 12! (the
// next term is below 2e-16), and exp(x) - 1 = 2^k (exp(r) - 1) + (2^k - 1), which keeps the full
// relative precision near 0.
template <typename Vector>
[[gnu::always_inline]] inline void accurateExpm1Vector (const Vector& x, Vector& result) noexcept
{
    using Bits = decltype (x < x);
    constexpr double kLog2e = 1.4426950408889634;
    constexpr double kLn2High = 6.93147180369123816490e-01; // 32 significant bits: k x kLn2High is exact
    constexpr double kLn2Low = 1.90821492927058770002e-10;
    constexpr double kRoundingShift = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to an integer

    const Vector clamped = x < -708.0 ? Vector{} - 708.0 : x;
    const Vector shifted = clamped * kLog2e + kRoundingShift;
    const Vector k = shifted - kRoundingShift;
    const Vector r = (clamped - k * kLn2High) - k * kLn2Low;

    Vector q = r * (1.0 / 479001600.0) + 1.0 / 39916800.0;
    q = q * r + 1.0 / 3628800.0;
    q = q * r + 1.0 / 362880.0;
    q = q * r + 1.0 / 40320.0;
    q = q * r + 1.0 / 5040.0;
    q = q * r + 1.0 / 720.0;
    q = q * r + 1.0 / 120.0;
    q = q * r + 1.0 / 24.0;
    q = q * r + 1.0 / 6.0;
    q = q * r + 0.5;
    q = q * r + 1.0;
    q = q * r;

    // 2^k from the low bits of `shifted`, which hold k: the exponent field k + 1023.
    const Bits exponent = (reinterpret_cast<Bits> (shifted) + 1023) << 52;
    const Vector scale = reinterpret_cast<Vector> (exponent);
    result = scale * q + (scale - 1.0);
}

// tanh(x) as a fraction: numerator e with the sign of x, denominator e + 2 (2 or more), where
// e = exp(2 |x|) - 1, |x| taken as at most 20 (where the library's tanh is +-1 too). For a caller
// that folds a further factor into the one division; NaN stays NaN.
template <typename Vector>
[[gnu::always_inline]] inline void accurateTanhFraction (const Vector& x, Vector& numerator,
                                                         Vector& denominator) noexcept
{
    using Bits = decltype (x < x);
    constexpr long long kSign = static_cast<long long> (0x8000000000000000ull);
    const Bits bits = reinterpret_cast<Bits> (x);
    const Vector magnitude = reinterpret_cast<Vector> (bits & ~kSign);
    const Vector limited = magnitude > 20.0 ? Vector{} + 20.0 : magnitude;

    Vector e;
    accurateExpm1Vector (Vector (2.0 * limited), e);
    numerator = reinterpret_cast<Vector> (reinterpret_cast<Bits> (e) | (bits & kSign));
    denominator = e + 2.0;
}

// tanh(x): odd, 0 at 0, exactly +-1 from |x| = 20 on; NaN stays NaN.
template <typename Vector>
[[gnu::always_inline]] inline void accurateTanhVector (const Vector& x, Vector& result) noexcept
{
    Vector numerator, denominator;
    accurateTanhFraction (x, numerator, denominator);
    result = numerator / denominator;
}
} // namespace nimbravesk
