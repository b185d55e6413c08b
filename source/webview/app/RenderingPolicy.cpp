/*
 * Decides whether OpenGL is worth using by going from the cheapest question to the dearest: an
 * environment variable, then the device files, then the renderer's name from EGL. The first "no"
 * settles it, so the GL driver is loaded only when a device exists. To get the name, a throwaway
 * context is made on the default display, asked once and taken down again. Each failure on that
 * path ends in an empty name, which counts as no GPU.
 */
#include "webview/app/RenderingPolicy.h"

#include "webview/linux/SoftwareRenderer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

namespace nimbravesk::webview::rendering
{
namespace
{
// A device through which OpenGL could reach a GPU: a DRM render node, or NVIDIA's own driver.
// Without one, Mesa can only draw in software, and EGL need not be asked.
bool hasGpuDevice()
{
    // Only the existence of the device file is asked, not whether this process may open it.
    bool found = ::access ("/dev/nvidiactl", F_OK) == 0;
    if (auto* folder = ::opendir ("/dev/dri"))
    {
        // "renderD128" counts; "card0", a node that can also belong to a display without a
        // renderer, does not.
        while (auto* entry = ::readdir (folder))
            found = found || std::strncmp (entry->d_name, "renderD", 7) == 0;
        ::closedir (folder);
    }
    return found;
}

// The few EGL names used here, so that the process needs no EGL headers or link: EGL comes with
// the GL driver, which WebKit loads the same way.
using EglDisplay = void*;
using EglConfig = void*;
using EglContext = void*;
using EglSurface = void*;
using EglInt = std::int32_t;
using EglBoolean = unsigned int;

// These values are fixed by the EGL and OpenGL ES interfaces and must match them exactly, as no
// header checks them.
constexpr EglInt eglNone = 0x3038;
constexpr EglInt eglSurfaceType = 0x3033;
constexpr EglInt eglPbufferBit = 0x0001;
constexpr EglInt eglRenderableType = 0x3040;
constexpr EglInt eglOpenGlEs2Bit = 0x0004;
constexpr EglInt eglWidth = 0x3057;
constexpr EglInt eglHeight = 0x3056;
constexpr EglInt eglContextClientVersion = 0x3098;
constexpr unsigned int eglOpenGlEsApi = 0x30A0;
constexpr unsigned int glRenderer = 0x1F01;

template <typename Fn>
Fn symbol (void* library, const char* name)
{
    // Gives null when the library lacks the name. The cast is unchecked, so Fn must match the real
    // signature.
    return reinterpret_cast<Fn> (::dlsym (library, name));
}
} // namespace

std::string eglRendererName()
{
    void* egl = ::dlopen ("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (egl == nullptr)
        return {};

    const auto getDisplay = symbol<EglDisplay (*) (void*)> (egl, "eglGetDisplay");
    const auto initialize = symbol<EglBoolean (*) (EglDisplay, EglInt*, EglInt*)> (egl, "eglInitialize");
    const auto terminate = symbol<EglBoolean (*) (EglDisplay)> (egl, "eglTerminate");
    const auto bindApi = symbol<EglBoolean (*) (unsigned int)> (egl, "eglBindAPI");
    const auto chooseConfig =
        symbol<EglBoolean (*) (EglDisplay, const EglInt*, EglConfig*, EglInt, EglInt*)> (egl, "eglChooseConfig");
    const auto createPbuffer =
        symbol<EglSurface (*) (EglDisplay, EglConfig, const EglInt*)> (egl, "eglCreatePbufferSurface");
    const auto createContext =
        symbol<EglContext (*) (EglDisplay, EglConfig, EglContext, const EglInt*)> (egl, "eglCreateContext");
    const auto makeCurrent =
        symbol<EglBoolean (*) (EglDisplay, EglSurface, EglSurface, EglContext)> (egl, "eglMakeCurrent");
    const auto destroyContext = symbol<EglBoolean (*) (EglDisplay, EglContext)> (egl, "eglDestroyContext");
    const auto destroySurface = symbol<EglBoolean (*) (EglDisplay, EglSurface)> (egl, "eglDestroySurface");
    const auto getProcAddress = symbol<void* (*) (const char*)> (egl, "eglGetProcAddress");

    std::string name;
    // All functions are required before the first call, so that whatever gets made can also be
    // taken down.
    if (getDisplay != nullptr && initialize != nullptr && terminate != nullptr && bindApi != nullptr
        && chooseConfig != nullptr && createPbuffer != nullptr && createContext != nullptr && makeCurrent != nullptr
        && destroyContext != nullptr && destroySurface != nullptr && getProcAddress != nullptr)
    {
        EglDisplay display = getDisplay (nullptr);
        EglInt major = 0, minor = 0;
        if (display != nullptr && initialize (display, &major, &minor) != 0)
        {
            // Attribute lists are pairs of name and value, ended by eglNone; without the end mark
            // EGL would read on past the array.
            const EglInt configWanted[] = { eglSurfaceType, eglPbufferBit, eglRenderableType, eglOpenGlEs2Bit,
                                            eglNone };
            // One pixel is enough: nothing is drawn, the surface only lets the context become
            // current.
            const EglInt surfaceSize[] = { eglWidth, 1, eglHeight, 1, eglNone };
            const EglInt contextWanted[] = { eglContextClientVersion, 2, eglNone };
            EglConfig config = nullptr;
            EglInt configs = 0;
            // eglChooseConfig also succeeds when nothing matches, so the count has to be checked
            // as well.
            if (bindApi (eglOpenGlEsApi) != 0 && chooseConfig (display, configWanted, &config, 1, &configs) != 0
                && configs > 0)
            {
                EglSurface surface = createPbuffer (display, config, surfaceSize);
                EglContext context =
                    surface != nullptr ? createContext (display, config, nullptr, contextWanted) : nullptr;
                if (context != nullptr && makeCurrent (display, surface, surface, context) != 0)
                {
                    // glGetString answers only while a context is current, so the text is fetched
                    // and copied into `name` before the context is released.
                    const auto getString =
                        reinterpret_cast<const unsigned char* (*) (unsigned int)> (getProcAddress ("glGetString"));
                    if (const auto* text = getString != nullptr ? getString (glRenderer) : nullptr)
                        name = reinterpret_cast<const char*> (text);
                    // Released before it is destroyed, since EGL puts off destroying a context
                    // that is still current.
                    makeCurrent (display, nullptr, nullptr, nullptr);
                }
                if (context != nullptr)
                    destroyContext (display, context);
                // Apart from the context's check, because the surface may exist when making the
                // context failed.
                if (surface != nullptr)
                    destroySurface (display, surface);
            }
            // The default display is shared by the whole process, so this ends it for other EGL
            // users too; call this function before the web view exists.
            terminate (display);
        }
    }
    // libEGL stays loaded: drivers it loaded may have registered handlers that outlive this call.
    return name;
}

bool hasGpu()
{
    // Unset, empty and "0" go on to the next check; any other text, such as "1" or "true", means
    // software.
    const char* software = std::getenv ("LIBGL_ALWAYS_SOFTWARE");
    if (software != nullptr && *software != '\0' && std::strcmp (software, "0") != 0)
        return false;
    if (!hasGpuDevice())
        return false;

    const auto renderer = eglRendererName();
    // An empty name is tested by itself, so that a failed EGL query is not taken for a GPU.
    return !renderer.empty() && !namesSoftwareRenderer (renderer);
}
} // namespace nimbravesk::webview::rendering
