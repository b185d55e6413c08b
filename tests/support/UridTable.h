#pragma once

#include <lv2/urid/urid.h>

#include <string>
#include <vector>

namespace testsupport
{
// The URID map and unmap a small LV2 host in a test hands to a plug-in: URIs numbered from 1 in
// the order they are first asked for. One thread only.
class UridTable
{
public:
    LV2_URID map (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID urid) const
    {
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    LV2_URID_Map mapFeatureData{ this, [] (LV2_URID_Map_Handle h, const char* uri) {
                                    return static_cast<UridTable*> (h)->map (uri);
                                } };
    LV2_URID_Unmap unmapFeatureData{ this, [] (LV2_URID_Unmap_Handle h, LV2_URID urid) {
                                        return static_cast<UridTable*> (h)->unmap (urid);
                                    } };

private:
    std::vector<std::string> uris;
};
} // namespace testsupport
