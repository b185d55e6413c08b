/*
 * Checks namesSoftwareRenderer against a table of renderer strings, each paired with the verdict
 * expected for it.
 */
#include <gtest/gtest.h>

#include "webview/linux/SoftwareRenderer.h"

// Which OpenGL renderers draw on the CPU, by the names Mesa and the GPU drivers report.

using nimbravesk::webview::rendering::namesSoftwareRenderer;

TEST (SoftwareRenderer, MesasSoftwareRasterisersAreKnownByNameAndGpusAreNot)
{
    struct Case
    {
        const char* renderer;
        bool software;
    };
    // The Radeon row also contains "LLVM", so matching that word alone would fail here; "LLVMPIPE"
    // requires ignoring case.
    constexpr Case kCases[] = {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", true },
        { "LLVMPIPE", true },
        { "softpipe", true },
        { "Mesa DRI swrast", true },
        { "Software Rasterizer", true },
        { "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false },
        { "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false },
        { "virgl (AMD Radeon RX 6600)", false },
        { "", false },
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch; the quotes make the empty name
    // visible.
    for (const auto& c : kCases)
        EXPECT_EQ (namesSoftwareRenderer (c.renderer), c.software) << '"' << c.renderer << '"';
}
