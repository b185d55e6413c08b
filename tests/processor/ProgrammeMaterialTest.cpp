#include "ProgrammeMaterial.h"

#include "processor/NimbraVeskMiniProcessor.h"

// Music-like material through the processor: Nimbra at 0 after a loud passage, drops of 10 to
// 40 dB, phrases after pauses, a loud hit in quiet music, speech-like bursts and plucked notes,
// Wow Rnd moving, and Nimbra leaving 0 in chunks of a few samples. NIMBRA_PROGRAMME_ALL=1 runs
// and prints every row (44.1, 48 and 96 kHz in blocks of 1, 64, 512 and 4096; the tiny chunks at
// 48, 96 and 192 kHz); the default keeps every kind at 48 kHz in the smallest, a middle and the
// largest block, the other rates in blocks of 512, and the drops' extremes.
TEST (ProgrammeMaterial, LevelAndClicksFollowTheMusic)
{
    const auto rows = programme::rowsWhere (
        [] (const programme::Row& r)
        {
            using programme::Kind;
            if (r.kind == Kind::nimbraLeavesZero)
                return r.block == 1 || r.block == 3 || r.block == 8;
            if (r.kind == Kind::drop && !((r.a == 6.0 && r.b == 40.0) || (r.a == -6.0 && r.b == 10.0) || (r.a == 0.0 && r.b == 25.0)))
                return r.rate == 48000.0 && r.block == 512;
            return (r.rate == 48000.0 && (r.block == 1 || r.block == 512 || r.block == 4096)) || r.block == 512;
        });
    for (const auto& row : rows)
        programme::expectWithinLimit (row, programme::measure (row, [] { return std::make_unique<NimbraVeskMiniProcessor>(); }));
}

// Offline hosts announce and send blocks of up to a million samples. The engine works through
// them in chunks of 4096, so such a block plays exactly as blocks of 4096 do: no fade or first
// target stretched over seconds (a tone sliding to silence in one long block once started at a
// gain of 8, the level match's target at the block's end, and reached 2.9 at its first peak).
TEST (ProgrammeMaterial, HugeHostBlocksPlayAsBlocksOf4096)
{
    const double rate = 44100.0;
    programme::Source slide = [rate, phase = 0.0] (int64_t i, double& l, double& r) mutable
    {
        const double hz = 440.0 * std::max (0.0, 1.0 - (double) i / (2.95 * rate));
        phase += programme::kTwoPi * hz / rate;
        l = r = std::sin (phase);
    };
    // The slide reaches 0 Hz just before the first block ends: its end is all but silent once the
    // effect's DC blocker has taken the constant away.
    const std::vector<programme::Piece> pieces = { { 3.0, slide, -1.0 }, { 1.0, programme::SpeechLike (rate, 5u), -6.0 },
                                                  { 1.0, programme::tone (rate), 0.0 } };
    NimbraVeskMiniProcessor huge, chunked;
    const auto t = programme::play (huge, rate, 131072, pieces, {});
    const auto r = programme::play (chunked, rate, 4096, pieces, {});
    ASSERT_EQ (t.outLeft.size(), r.outLeft.size());
    EXPECT_EQ (t.outLeft, r.outLeft);
    EXPECT_EQ (t.outRight, r.outRight);
    EXPECT_LT (programme::loudestWindowDb (t, 0, t.at (0.5)), 0.0) << "the slide's start";
}
