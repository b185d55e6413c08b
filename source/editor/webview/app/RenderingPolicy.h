#pragma once

#include <string>

// How the web view should draw on this machine. Without a GPU, Mesa renders OpenGL in
// software (llvmpipe), and WebKit's accelerated compositing then costs far more than painting the
// page in software: a canvas that changes every frame (the animated background) made WebKit
// composite the whole view with the software renderer at a cost of more than a core, against
// about half of that with compositing off, for the same picture.
namespace nimbravesk::webview::rendering
{
// True when OpenGL runs on a GPU: a DRM render node exists in `driFolder`, and Mesa is not told
// to render in software.
bool hasGpu (const std::string& driFolder = "/dev/dri");
} // namespace nimbravesk::webview::rendering
