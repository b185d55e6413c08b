#include <gtest/gtest.h>

#include "editor/DisplayAvailable.h"

#include <vector>

#include "webview/linux/Xlib.h" // after JUCE: Xlib's macros clash with JUCE's names

// The process-wide X error handling of the web-view layer: errors on a connection it guards are
// absorbed, every other error reaches the handler that was installed before (a host's, which may
// end the process), and that handler is back once nothing is guarded. Two X connections of the
// test's own stand for the editor's and the host's. Needs an X display (run under xvfb-run).

namespace xlib = nimbravesk::webview::xlib;

namespace
{
// The displays on which errors reached the stand-in for the host's handler.
std::vector<Display*> errorsAtHost;

int hostHandler (Display* display, XErrorEvent*)
{
    errorsAtHost.push_back (display);
    return 0;
}

int laterHandlerCalls = 0;

int laterHandler (Display*, XErrorEvent*)
{
    ++laterHandlerCalls;
    return 0;
}

class XlibErrorShieldTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!displayAvailable())
            GTEST_SKIP() << "needs a display: run under xvfb-run";
        x = xlib::get();
        ASSERT_NE (x, nullptr);
        ours = x->openDisplay (nullptr);
        hosts = x->openDisplay (nullptr);
        ASSERT_TRUE (ours != nullptr && hosts != nullptr);
        errorsAtHost.clear();
        laterHandlerCalls = 0;
        handlerBefore = x->setErrorHandler (hostHandler);
    }

    void TearDown() override
    {
        if (x == nullptr)
            return;
        x->setErrorHandler (handlerBefore);
        for (auto* display : { ours, hosts })
            if (display != nullptr)
                x->closeDisplay (display);
    }

    // A request about a window that does not exist, answered before this returns.
    void raiseBadWindow (Display* display)
    {
        x->mapWindow (display, (Window) 0x1);
        x->sync (display, False);
    }

    XErrorHandler installedHandler()
    {
        const auto current = x->setErrorHandler (hostHandler);
        x->setErrorHandler (current);
        return current;
    }

    const xlib::Functions* x = nullptr;
    Display* ours = nullptr;
    Display* hosts = nullptr;
    XErrorHandler handlerBefore = nullptr;
};
} // namespace

TEST_F (XlibErrorShieldTest, ErrorsOnTheShieldedConnectionAreAbsorbedAndOthersReachTheHost)
{
    {
        xlib::ErrorShield shield (ours);
        raiseBadWindow (ours);
        EXPECT_TRUE (errorsAtHost.empty()) << "an error on the shielded connection reached the host's handler";

        raiseBadWindow (hosts);
        EXPECT_EQ (errorsAtHost, std::vector<Display*> ({ hosts }));
    }

    EXPECT_EQ (installedHandler(), &hostHandler);
    raiseBadWindow (ours);
    EXPECT_EQ (errorsAtHost, std::vector<Display*> ({ hosts, ours })) << "the connection stayed shielded";
}

TEST_F (XlibErrorShieldTest, TheHostsHandlerIsBackOnlyWhenTheLastShieldOrTrapEnds)
{
    // Two editors open and close in either order; a trap comes and goes inside.
    struct Case
    {
        const char* name;
        bool firstEndsFirst;
    };
    for (const auto& c : { Case{ "opened and closed in order", true }, Case{ "closed in reverse", false } })
    {
        SCOPED_TRACE (c.name);
        errorsAtHost.clear();

        auto first = std::make_unique<xlib::ErrorShield> (ours);
        auto second = std::make_unique<xlib::ErrorShield> (ours);
        {
            xlib::ErrorTrap trap (ours);
        }
        raiseBadWindow (ours);
        EXPECT_TRUE (errorsAtHost.empty()) << "a trap's end stopped the shields";

        (c.firstEndsFirst ? first : second).reset();
        raiseBadWindow (ours);
        EXPECT_TRUE (errorsAtHost.empty()) << "one shield's end stopped the other";
        EXPECT_TRUE (xlib::absorbsErrorsOn (ours));

        first.reset();
        second.reset();
        EXPECT_FALSE (xlib::absorbsErrorsOn (ours));
        EXPECT_EQ (installedHandler(), &hostHandler);
        raiseBadWindow (ours);
        EXPECT_EQ (errorsAtHost, std::vector<Display*> ({ ours }));
    }
}

TEST_F (XlibErrorShieldTest, AHandlerInstalledOverOursStaysAndStillGetsEveryError)
{
    auto shield = std::make_unique<xlib::ErrorShield> (ours);
    const auto ourHandler = x->setErrorHandler (laterHandler);
    shield.reset();

    EXPECT_EQ (installedHandler(), &laterHandler) << "the later handler was replaced";
    raiseBadWindow (hosts);
    EXPECT_EQ (laterHandlerCalls, 1);

    // The later handler passes errors on to ours, as a host's chaining handler does: ours no
    // longer absorbs anything and hands them to the handler that was there before it.
    XErrorEvent event{};
    event.error_code = BadWindow;
    ourHandler (ours, &event);
    EXPECT_EQ (errorsAtHost, std::vector<Display*> ({ ours }));

    // A new shield under the later handler keeps passing unguarded errors to the host's.
    x->setErrorHandler (ourHandler);
    {
        xlib::ErrorShield again (ours);
        raiseBadWindow (ours);
        raiseBadWindow (hosts);
    }
    EXPECT_EQ (errorsAtHost, std::vector<Display*> ({ ours, hosts }));
}
