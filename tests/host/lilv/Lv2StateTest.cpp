// Foreign and crafted states handed to the built LV2 through its state interface, as a host that
// keeps the state string hands it over (the VST3's are in HostedForeignStateTest.cpp): each is
// loaded or refused with one line, and what the plug-in saves next holds only what it knows. A
// loaded state with additions saves exactly what the same state without them saves.

#include <gtest/gtest.h>

#include "Lv2StateHost.h"
#include "support/CraftedStates.h"
#include "support/StateLogLines.h"

#include <cmath>
#include <memory>
#include <string>

using lv2state::Lv2StateHost;

TEST (Lv2SavedState, LoadsOnlyWhatThePluginKnows)
{
    using namespace craftedstates;

    Lv2StateHost clean;
    ASSERT_TRUE (clean.ready()) << "the bundle " << NIMBRA_LV2_DIR << " does not offer " << NIMBRA_LV2_URI;
    const auto fresh = clean.save();
    clean.restore (lv2StateString (blockOf (stateText())));
    const auto cleanSaved = clean.save();
    ASSERT_NE (cleanSaved, fresh) << "the state without additions did not load";

    struct Row
    {
        std::string name, string;
        bool loads;
        std::size_t blockSize;
    };
    std::vector<Row> rows;
    for (const auto& row : table())
    {
        if (row.privateNames > 0)
            continue; // the VST3 wrapper's
        const auto block = row.block();
        rows.push_back ({ row.name, lv2StateString (block), row.loads, block.size() });
    }
    rows.push_back ({ "an empty state string", "", false, 1 });

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Lv2StateHost hosted;
        const auto before = hosted.save();
        const auto offset = testsupport::diagnosticsLogSize();

        hosted.restore (row.string);

        const auto lines = testsupport::stateLinesSince (offset);
        ASSERT_EQ (lines.size(), 1u);
        if (row.loads)
        {
            EXPECT_EQ (lines[0],
                       "state loaded: " + std::to_string (row.blockSize) + " bytes, <NimbraVeskMiniParameters>");
            EXPECT_EQ (hosted.save(), cleanSaved);
        }
        else
        {
            EXPECT_EQ (lines[0].rfind ("state NOT loaded: " + std::to_string (row.blockSize) + " bytes, ", 0), 0u)
                << lines[0];
            EXPECT_EQ (hosted.save(), before);
        }
    }
}

TEST (Lv2SavedState, SavesFiniteNumbersWhateverTextAFieldHeld)
{
    // An older state with the text in every field, loaded twice, and in a fresh instance loaded
    // once: the save holds numbers only, and loading it again changes nothing.
    using namespace craftedstates;
    Lv2StateHost reference;
    ASSERT_TRUE (reference.ready());
    const auto ids = idsIn (fromLv2StateString (reference.save()));
    ASSERT_EQ (ids.size(), 34u);

    for (const auto& text : oddTexts())
    {
        SCOPED_TRACE ("text \"" + text + "\"");
        const auto crafted = lv2StateString (everyFieldAs (text, ids));
        for (const int loads : { 1, 2 })
        {
            SCOPED_TRACE (std::to_string (loads) + " loads");
            Lv2StateHost hosted;
            for (int i = 0; i < loads; ++i)
                hosted.restore (crafted);
            const auto saved = hosted.save();
            const auto block = fromLv2StateString (saved);

            const auto values = attributeTexts (block, "value");
            EXPECT_EQ (values.size(), 34u);
            for (const auto& value : values)
                EXPECT_TRUE (!value.empty() && value.find_first_not_of ("0123456789.-+e") == std::string::npos
                             && std::isfinite (std::stod (value)))
                    << value;
            for (const auto* setting : { "autoGainEnabled", "editorWidth", "editorHeight", "cc" })
                for (const auto& value : attributeTexts (block, setting))
                    EXPECT_TRUE (!value.empty() && value.find_first_not_of ("0123456789-") == std::string::npos)
                        << setting << " = " << value;

            hosted.restore (saved);
            EXPECT_EQ (hosted.save(), saved);
            Lv2StateHost fresh;
            fresh.restore (saved);
            EXPECT_EQ (fresh.save(), saved);
        }
    }
}
