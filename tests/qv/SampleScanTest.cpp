/*
 * Fills a buffer with a sine, puts one special value at one position, works out the expected peak,
 * non-finite flag and scrubbed samples with simple loops, and compares them with the
 * qv::sampleScan functions. Length, position and value are all varied, and a failure message names
 * the three.
 */
#include <gtest/gtest.h>

#include "qv/SampleScan.h"

#include <cmath>
#include <limits>
#include <vector>

// The vectorisable scans against the plain loops they stand for, over every length up to a few
// vectors (the eight running maxima and the tail) with NaN, infinities and signed zeros placed
// anywhere.
TEST (SampleScan, MatchesThePlainLoopsForEveryLengthAndSpecialValue)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = { nan, inf, -inf, -0.0f, 3.0f, -7.5f, 1.0e-40f };

    // std::max lets length 0 through once for each special value; with n alone as the bound the
    // empty buffer would go untested.
    for (int n = 0; n <= 27; ++n)
        for (int at = 0; at < std::max (n, 1); ++at)
            for (float special : specials)
            {
                std::vector<float> samples (static_cast<size_t> (n));
                for (int i = 0; i < n; ++i)
                    samples[static_cast<size_t> (i)] = 0.25f * std::sin (0.7f * (float) i) - 0.1f;
                if (n > 0)
                    samples[static_cast<size_t> (at)] = special;

                float peak = 0.0f;
                bool nonFinite = false;
                for (float x : samples)
                {
                    // A comparison with NaN is false, so a NaN leaves the peak as it was, while an
                    // infinity of either sign becomes the peak.
                    peak = std::abs (x) > peak ? std::abs (x) : peak;
                    nonFinite = nonFinite || !std::isfinite (x);
                }
                const auto what =
                    "length " + std::to_string (n) + ", " + std::to_string (special) + " at " + std::to_string (at);
                EXPECT_EQ (qv::sampleScan::largestMagnitude (samples.data(), n), peak) << what;
                EXPECT_EQ (qv::sampleScan::anyNonFinite (samples.data(), n), nonFinite) << what;

                auto scrubbed = samples;
                qv::sampleScan::zeroNonFinite (scrubbed.data(), n);
                for (size_t i = 0; i < samples.size(); ++i)
                    EXPECT_EQ (scrubbed[i], std::isfinite (samples[i]) ? samples[i] : 0.0f) << what << ", sample " << i;
            }
}
