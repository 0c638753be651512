#pragma once

// A registry of the LV2 plug-ins of a set of bundles, listed once for a
// test suite: `Bundles` makes the folder (its `searchPath()`).

#include "Platform/Plugins/ComponentRegistry.hpp"
#include "Platform/Plugins/FourCharCode.hpp"
#include "Platform/Plugins/LV2Components.hpp"

#include "UnitRendering.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace platform::plugins {

// The plug-ins CI installs (swh-lv2): mono, so a stereo unit runs two
// instances of each.
inline constexpr const char* ampURI = "http://plugin.org.uk/swh-plugins/amp";
inline constexpr const char* parametricURI = "http://plugin.org.uk/swh-plugins/singlePara";
inline constexpr const char* latencyURI = "http://plugin.org.uk/swh-plugins/artificialLatency";

inline ComponentDescription describeLV2(const std::string& uri)
{
    return {componentTypeEffect, lv2::subtypeCode(uri), lv2::manufacturerCode(uri), 0, 0};
}

template <class Bundles>
class LV2Fixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        registry_ = new ComponentRegistry();
        bundles_ = new Bundles();
        lv2::registerComponents(*registry_, bundles_->searchPath());
    }
    static void TearDownTestSuite()
    {
        delete registry_;
        delete bundles_;
    }

    static std::shared_ptr<PluginInstance> make(const std::string& uri)
    {
        auto result = instantiateAndWait(*registry_, describeLV2(uri));
        EXPECT_TRUE(result.unit) << uri << ": " << result.error.value_or("");
        return result.unit;
    }

    static inline ComponentRegistry* registry_ = nullptr;
    static inline Bundles* bundles_ = nullptr;
};

} // namespace platform::plugins
