/*
 * Looks for known names anywhere in the text, ignoring case, so "LLVMpipe (LLVM, 256 bits)"
 * matches too.
 */
#include "webview/linux/SoftwareRenderer.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace nimbravesk::webview::rendering
{
bool namesSoftwareRenderer (std::string_view renderer)
{
    std::string lower (renderer);
    // Taken as unsigned char because std::tolower is undefined for negative values.
    std::transform (lower.begin(), lower.end(), lower.begin(),
                    [] (unsigned char c) { return (char) std::tolower (c); });
    for (const char* software : { "llvmpipe", "softpipe", "swrast", "software rasterizer" })
        if (lower.find (software) != std::string::npos)
            return true;
    return false;
}
} // namespace nimbravesk::webview::rendering
