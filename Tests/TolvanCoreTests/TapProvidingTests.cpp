#include "TolvanCore/TapProviding.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tolvan;

namespace {

struct Numbered : TapObject {
    explicit Numbered(int n) : n(n) {}
    int n;
};

// Gives only the two required operations.
class MinimalProvider : public TapProviding {
public:
    std::vector<int> destroyed;
    TapHandle createTap(const std::string&) override { return std::make_shared<Numbered>(++made_); }
    void destroyTap(const TapHandle& handle) override
    {
        destroyed.push_back(static_cast<const Numbered&>(*handle).n);
    }

private:
    int made_ = 0;
};

TEST(TapProviding, DefaultsDestroyReplacedTapsAndListsOneByOneInOrder)
{
    MinimalProvider provider;
    const TapHandle a = provider.createTap("a");
    const TapHandle b = provider.createTap("b");
    const TapHandle c = provider.createTap("c");

    provider.retireReplacedTap(b);
    EXPECT_EQ(provider.destroyed, (std::vector<int>{2}));

    provider.destroyTaps({c, a});
    EXPECT_EQ(provider.destroyed, (std::vector<int>{2, 3, 1}));

    provider.destroyTaps({});
    EXPECT_EQ(provider.destroyed.size(), 3u);
}

} // namespace
