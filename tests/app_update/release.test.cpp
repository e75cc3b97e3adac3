// The two rules a release passes before its package is fetched.
#include <gtest/gtest.h>

#include "app_update/release.h"

namespace {

using app_update::allowed_download;
using app_update::newer;
using context::SemVer;

TEST(ReleaseRules, DownloadAddresses) {
    // The host is compared without regard to letter case, and an explicit port passes only when it
    // is 443. The allowed name must be the whole host: release.example.other.example merely begins
    // with it and is refused. User info is refused even when the host after it is right.
    const std::pair<const char*, bool> cases[] = {
        {"https://release.example/p.tar.gz", true},
        {"https://RELEASE.Example/p.tar.gz", true},
        {"https://release.example:443/p.tar.gz", true},
        {"http://release.example/p.tar.gz", false},
        {"https://other.example/p.tar.gz", false},
        {"https://release.example.other.example/p.tar.gz", false},
        {"https://user@release.example/p.tar.gz", false},
        {"https://user:pw@release.example/p.tar.gz", false},
        {"https://release.example:8443/p.tar.gz", false},
        {"release.example/p.tar.gz", false},
        {"", false},
    };
    for (auto [url, allowed] : cases) EXPECT_EQ(allowed_download(url, "release.example"), allowed) << url;
}

TEST(ReleaseRules, VersionOrder) {
    struct Case {
        const char* candidate;
        const char* running;
        bool newer;
    };
    // Numeric parts compare as numbers, so beta.10 is over beta.9. Build metadata counts too,
    // which plain semantic version precedence ignores: +2 beats no build, but not +10. An equal
    // pair is not newer.
    const Case cases[] = {
        {"0.3.0", "0.3.0-beta.5", true},          {"0.3.0-beta.5", "0.3.0", false},
        {"0.3.0-beta.10", "0.3.0-beta.9", true},  {"0.3.0-beta.5", "0.3.0-beta.5", false},
        {"0.3.0-beta.5+2", "0.3.0-beta.5", true}, {"0.3.0-beta.5+2", "0.3.0-beta.5+10", false},
        {"0.3.0+b", "0.3.0+a", true},             {"0.3.0+a.1", "0.3.0+a", true},
        {"0.2.9+99", "0.3.0", false},             {"1.0.0", "0.99.99", true},
    };
    for (const auto& c : cases) {
        auto a = SemVer::parse(c.candidate), b = SemVer::parse(c.running);
        // Both results are dereferenced below, so an unparsable row has to end the test here.
        ASSERT_TRUE(a && b) << c.candidate << " " << c.running;
        EXPECT_EQ(newer(*a, *b), c.newer) << c.candidate << " over " << c.running;
    }
    // The parser takes no leading v.
    EXPECT_FALSE(SemVer::parse("v1.2.3"));
}

} // namespace
