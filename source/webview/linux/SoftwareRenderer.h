#pragma once

#include <string_view>

namespace nimbravesk::webview::rendering
{
// True when an OpenGL renderer's name (GL_RENDERER) names one of Mesa's software rasterisers
// (llvmpipe, softpipe, swrast), which draw on the CPU whatever device nodes the machine has.
bool namesSoftwareRenderer (std::string_view renderer);
} // namespace nimbravesk::webview::rendering
