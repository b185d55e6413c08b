#include "qv/Diagnostics.h"

namespace qv
{
Diagnostics::Diagnostics() { startTimer (1000); }

Diagnostics::~Diagnostics() { stopTimer(); }

void Diagnostics::log (const juce::String&) {}

void Diagnostics::resetForPrepare (double, int) {}

void Diagnostics::timerCallback() {}

Diagnostics::BlockScope::BlockScope (Diagnostics& owner, juce::AudioProcessor&, juce::AudioBuffer<float>&)
    : monitor (owner)
{
}

Diagnostics::BlockScope::~BlockScope() = default;
} // namespace qv
