#pragma once

#include "HostedPlugin.h"

#include <cstring>

namespace hosttest
{
// The plug-in's own state block (magic "VC2!", length, XML text, terminating zero) and where it
// sits inside what the host format stores.
struct WrappedState
{
    Format format;
    juce::MemoryBlock hostState;
    juce::MemoryBlock inner;

    // VST3: JUCE's host keeps the component state as base64 text of the "IComponent" element;
    // the component state is our block followed by the wrapper's private data.
    // LV2: the host's state is Turtle text in which our block is one base64 string literal.
    static bool isOurBlock (const juce::MemoryBlock& block)
    {
        return block.getSize() > 9 && std::memcmp (block.getData(), "VC2!", 4) == 0;
    }

    static size_t ourBlockSize (const juce::MemoryBlock& block)
    {
        return 9 + juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (block.getData(), 4));
    }

    bool extract()
    {
        if (format == Format::vst3)
        {
            auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
            if (outer == nullptr || outer->getChildByName ("IComponent") == nullptr)
                return false;
            juce::MemoryBlock component;
            component.fromBase64Encoding (outer->getChildByName ("IComponent")->getAllSubText());
            if (!isOurBlock (component))
                return false;
            inner = juce::MemoryBlock (component.getData(), ourBlockSize (component));
            return true;
        }

        const auto text = hostState.toString();
        for (auto token : juce::StringArray::fromTokens (text, " \t\r\n;,", "\""))
        {
            token = token.unquoted();
            juce::MemoryBlock decoded;
            if (token.containsChar ('.') && decoded.fromBase64Encoding (token) && isOurBlock (decoded))
            {
                inner = decoded;
                return true;
            }
        }
        return false;
    }

    juce::MemoryBlock replacedBy (const juce::MemoryBlock& newInner) const
    {
        if (format == Format::vst3)
        {
            auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
            auto* element = outer->getChildByName ("IComponent");
            juce::MemoryBlock component;
            component.fromBase64Encoding (element->getAllSubText());
            juce::MemoryBlock rebuilt (newInner);
            rebuilt.append (juce::addBytesToPointer (component.getData(), ourBlockSize (component)),
                            component.getSize() - ourBlockSize (component));
            element->deleteAllTextElements();
            element->addTextElement (rebuilt.toBase64Encoding());
            juce::MemoryBlock result;
            juce::AudioProcessor::copyXmlToBinary (*outer, result);
            return result;
        }

        const auto text = hostState.toString().replace (inner.toBase64Encoding(), newInner.toBase64Encoding());
        return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    }
};

// The plug-in's own saved state (its XML) inside what the host stores; null when not found.
inline std::unique_ptr<juce::XmlElement> pluginStateXml (Format format, juce::AudioPluginInstance& instance)
{
    WrappedState state{ format, {}, {} };
    instance.getStateInformation (state.hostState);
    if (!state.extract())
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (state.inner.getData(), (int) state.inner.getSize());
}
} // namespace hosttest
