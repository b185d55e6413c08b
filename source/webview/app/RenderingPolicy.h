#pragma once

#include <string>

// How the web view should draw on this machine. When OpenGL draws in software (Mesa's llvmpipe:
// no GPU, a virtual machine's virtual GPU, a remote X display), WebKit's accelerated compositing
// costs far more than painting the page in software: a canvas that changes every frame (the
// animated background) made WebKit composite the whole view with the software renderer at a cost
// of more than a core, against about half of that with compositing off, for the same picture.
namespace nimbravesk::webview::rendering
{
// True when OpenGL runs on a GPU: Mesa is not told to render in software, a device exists through
// which it could reach one (a DRM render node, NVIDIA's driver), and the renderer that EGL gives
// for the default display is not a software one (a virtual machine's virtual GPU or a remote X
// display has a node and still draws in software). Asking EGL loads the GL driver (about a
// tenth of a second of CPU), so the web-view process asks once, before it makes its view; false
// when EGL cannot answer.
bool hasGpu();

// The OpenGL ES renderer's name for EGL's default display, or empty when there is none.
std::string eglRendererName();
} // namespace nimbravesk::webview::rendering
