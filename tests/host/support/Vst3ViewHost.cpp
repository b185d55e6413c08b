/*
 * Builds a second VST3 edit controller for an instance that JUCE already hosts, embeds that
 * controller's view in a JUCE window and answers MIDI mapping queries through it. The constructor
 * borrows the component, creates the controller from the already loaded module and connects it;
 * `open` then creates the view, gives it a frame and attaches it. The view reaches its run loop by
 * querying the frame, so its descriptors and timers are served by JUCE's message loop. Failures
 * are recorded in `problem`, and `open` refuses to start once one is set. The destructor takes
 * things apart in reverse, view before controller.
 */
#include "Vst3ViewHost.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include <atomic>
#include <dlfcn.h>
#include <map>
#include <vector>

using namespace Steinberg;

namespace
{
// Objects here live as long as the host does; counting references keeps the plug-in's rules.
template <typename Interface>
struct Counted : Interface
{
    uint32 PLUGIN_API addRef() override { return ++references; }
    // Reaching zero deletes nothing: the frame belongs to a unique_ptr and the run loop is a
    // member of it, so deleting here would free them twice.
    uint32 PLUGIN_API release() override { return --references; }
    std::atomic<uint32> references{ 1 };
};

// The plug-in's file descriptors and timers, served from JUCE's message loop.
struct RunLoop : Counted<Linux::IRunLoop>
{
    struct HandlerTimer : juce::Timer
    {
        explicit HandlerTimer (Linux::ITimerHandler* h)
            : handler (h)
        {
        }
        void timerCallback() override { handler->onTimer(); }
        Linux::ITimerHandler* handler;
    };

    // The callbacks hold raw handler pointers, so descriptors still registered must leave JUCE's
    // loop before this object goes. Timers need no such step, as destroying them stops them.
    ~RunLoop()
    {
        for (const auto& [fd, handler] : handlers)
            juce::LinuxEventLoop::unregisterFdCallback (fd);
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        QUERY_INTERFACE (iid, obj, FUnknown::iid, Linux::IRunLoop)
        QUERY_INTERFACE (iid, obj, Linux::IRunLoop::iid, Linux::IRunLoop)
        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        // Keyed by descriptor: one handler may hold several descriptors, but a descriptor keeps
        // only the handler registered last.
        handlers[fd] = handler;
        juce::LinuxEventLoop::registerFdCallback (fd, [handler, fd] (int) { handler->onFDIsSet (fd); });
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        for (auto it = handlers.begin(); it != handlers.end();)
        {
            if (it->second == handler)
            {
                juce::LinuxEventLoop::unregisterFdCallback (it->first);
                // erase returns the following entry, so only the other branch advances;
                // incrementing the erased iterator would be invalid.
                it = handlers.erase (it);
            }
            else
            {
                ++it;
            }
        }
        return kResultTrue;
    }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        timers.push_back (std::make_unique<HandlerTimer> (handler));
        timers.back()->startTimer ((int) milliseconds);
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        // Destroying a HandlerTimer also stops it. Every timer of this handler goes, whatever its
        // interval.
        timers.erase (
            std::remove_if (timers.begin(), timers.end(), [handler] (const auto& t) { return t->handler == handler; }),
            timers.end());
        return kResultTrue;
    }

    std::map<int, Linux::IEventHandler*> handlers;
    std::vector<std::unique_ptr<HandlerTimer>> timers;
};
} // namespace

struct Vst3ViewHost::Impl : Counted<IPlugFrame>
{
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        QUERY_INTERFACE (iid, obj, FUnknown::iid, IPlugFrame)
        QUERY_INTERFACE (iid, obj, IPlugFrame::iid, IPlugFrame)
        if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        {
            // The run loop is a separate object with its own count, so it is referenced by hand;
            // the macro above would hand out the frame itself.
            runLoop.addRef();
            *obj = &runLoop;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    // The plug-in wants another size: a host that allows it sizes its window and confirms.
    tresult PLUGIN_API resizeView (IPlugView* resized, ViewRect* newSize) override
    {
        // Also turns away requests that arrive before `open` has set the view and window.
        if (resized != view || newSize == nullptr || window == nullptr)
            return kInvalidArgument;
        window->setSize (newSize->getWidth(), newSize->getHeight());
        view->onSize (newSize);
        return kResultTrue;
    }

    // As a member it outlives the destructor body of Vst3ViewHost, so the view can still
    // unregister its handlers while being removed.
    RunLoop runLoop;
    // Borrowed from the JUCE instance and not released here, so that instance must outlive this
    // host.
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* controllerConnection = nullptr;
    Vst::IConnectionPoint* componentConnection = nullptr;
    IPlugView* view = nullptr;
    bool attached = false;
    juce::Component* window = nullptr;
};

Vst3ViewHost::Vst3ViewHost (juce::AudioPluginInstance& instance, const juce::File& modulePath)
    : impl (std::make_unique<Impl>())
{
    struct ComponentOf : juce::ExtensionsVisitor
    {
        // Called only for VST3 instances; for another format the pointer stays null and
        // construction stops with a problem.
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions (visitor);
    impl->component = visitor.component;
    if (impl->component == nullptr)
    {
        problem = "not a VST3 instance";
        return;
    }

    // JUCE's host has loaded the module already.
    void* module = ::dlopen (modulePath.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
    using GetFactory = IPluginFactory* (*) ();
    auto getFactory = module != nullptr ? reinterpret_cast<GetFactory> (::dlsym (module, "GetPluginFactory")) : nullptr;
    auto* factory = getFactory != nullptr ? getFactory() : nullptr;
    // RTLD_NOLOAD still adds a reference to the module, which this gives back. The factory stays
    // valid because JUCE's host keeps the module loaded.
    if (module != nullptr)
        ::dlclose (module);

    TUID controllerClass{};
    // The order matters: the component fills in the class id that createInstance then uses.
    if (factory == nullptr || impl->component->getControllerClassId (controllerClass) != kResultOk
        || factory->createInstance (controllerClass, Vst::IEditController::iid, (void**) &impl->controller) != kResultOk
        || impl->controller == nullptr)
    {
        problem = "no edit controller";
        return;
    }
    factory->release();
    impl->controller->initialize (nullptr);

    // Only the controller connects: the component keeps the connection JUCE's host made.
    impl->controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &impl->controllerConnection);
    impl->component->queryInterface (Vst::IConnectionPoint::iid, (void**) &impl->componentConnection);
    // A failure here blocks `open` but keeps the controller, so MIDI mapping can still be asked
    // for.
    if (impl->controllerConnection == nullptr || impl->componentConnection == nullptr
        || impl->controllerConnection->connect (impl->componentConnection) != kResultTrue)
        problem = "controller not connected";
}

Vst3ViewHost::~Vst3ViewHost()
{
    if (impl->view != nullptr)
    {
        if (impl->attached)
            impl->view->removed();
        // The view must drop its pointer to the frame before Impl is destroyed.
        impl->view->setFrame (nullptr);
        impl->view->release();
    }
    if (impl->controllerConnection != nullptr)
    {
        // Disconnecting comes before terminate, while both ends are still alive.
        impl->controllerConnection->disconnect (impl->componentConnection);
        impl->controllerConnection->release();
    }
    if (impl->componentConnection != nullptr)
        impl->componentConnection->release();
    if (impl->controller != nullptr)
    {
        impl->controller->terminate();
        impl->controller->release();
    }
}

bool Vst3ViewHost::open (juce::Component& window)
{
    if (problem.isNotEmpty())
        return false;

    // Window and view are stored before attaching, since resizeView rejects a size request made
    // during it if either is missing.
    impl->window = &window;
    impl->view = impl->controller->createView (Vst::ViewType::kEditor);
    if (impl->view == nullptr)
    {
        problem = "no view";
        return false;
    }

    auto* peer = window.getPeer();
    // getPeer is null unless the component is on the desktop. The view created above stays stored
    // and is released by the destructor.
    if (peer == nullptr || impl->view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
    {
        problem = "no X11 window to embed into";
        return false;
    }

    // The frame comes first so that the view can obtain the run loop from it when it attaches.
    impl->view->setFrame (impl.get());
    impl->attached = impl->view->attached (peer->getNativeHandle(), kPlatformTypeX11EmbedWindowID) == kResultTrue;
    if (!impl->attached)
        problem = "view not attached";
    return impl->attached;
}

bool Vst3ViewHost::setSize (int width, int height)
{
    if (impl->view == nullptr || impl->window == nullptr)
        return false;
    impl->window->setSize (width, height);
    // Starts at the origin, so right and bottom equal the size: 800 by 600 gives (0, 0, 800, 600).
    ViewRect rect (0, 0, width, height);
    return impl->view->onSize (&rect) == kResultTrue;
}

std::optional<juce::uint32> Vst3ViewHost::midiControllerAssignment (int channel, int controller) const
{
    Vst::IMidiMapping* mapping = nullptr;
    if (impl->controller == nullptr
        || impl->controller->queryInterface (Vst::IMidiMapping::iid, (void**) &mapping) != kResultOk
        || mapping == nullptr)
        return std::nullopt;
    Vst::ParamID id = Vst::kNoParamId;
    const auto result = mapping->getMidiControllerAssignment (0, (int16) channel, (Vst::CtrlNumber) controller, id);
    // Released before the result is checked, so both returns below give the reference back.
    mapping->release();
    if (result != kResultTrue)
        return std::nullopt;
    // An id of 0 is a valid answer, distinct from the empty optional that means no assignment.
    return (juce::uint32) id;
}
