// The JUCE modules with hosting on are compiled into this library; it has no code of its own.
#include <juce_audio_processors/juce_audio_processors.h>
