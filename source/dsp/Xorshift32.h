#pragma once

#include <cstdint>

namespace nimbravesk
{
// The 32-bit xorshift generator (shifts 13 left, 17 right, 5 left) behind every random source of
// the signal chain. Each user owns its state and seeds it with its own fixed value, so the noise
// is the same on every run. A zero state stays zero: never seed with 0.
struct Xorshift32
{
    std::uint32_t state = 0x12345678u;

    // Steps the generator and returns the new state.
    std::uint32_t next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    // Steps the generator and returns the new state / 2^32, in [0, 1).
    double nextUnit() noexcept { return static_cast<double> (next()) * (1.0 / 4294967296.0); }
};
} // namespace nimbravesk
