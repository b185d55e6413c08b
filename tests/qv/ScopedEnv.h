#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace qvtest
{
// Sets (or, with no value, removes) one environment variable for a scope, and re-reads the
// time zone so that a change of TZ takes effect.
class ScopedEnv
{
public:
    explicit ScopedEnv (const char* variableName, const char* value = nullptr)
        : name (variableName)
    {
        if (const char* old = std::getenv (name))
        {
            hadOld = true;
            oldValue = old;
        }
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
        ::tzset();
    }

    ScopedEnv (const char* variableName, const juce::String& value)
        : ScopedEnv (variableName, value.toRawUTF8())
    {
    }

    ~ScopedEnv()
    {
        if (hadOld)
            ::setenv (name, oldValue.c_str(), 1);
        else
            ::unsetenv (name);
        ::tzset();
    }

private:
    const char* name;
    bool hadOld = false;
    std::string oldValue;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnv)
};
} // namespace qvtest
