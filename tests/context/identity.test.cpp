#include <gtest/gtest.h>
#include <sodium.h>

#include "context/build_settings.h"
#include "context/identity.h"

using context::SemVer;

namespace context {
void PrintTo(const SemVer& v, std::ostream* os) { *os << v.to_string(); }
} // namespace context

namespace {

SemVer v(std::string_view text) {
    auto parsed = SemVer::parse(text);
    EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
    return parsed.value_or(SemVer{});
}

std::string b64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

std::string key_file(std::string_view algorithm, size_t key_bytes, std::string_view comment = "untrusted comment: k") {
    std::string raw = std::string(algorithm) + std::string(8, '\x11') + std::string(key_bytes, '\x22');
    return b64(std::string(comment) + "\n" + b64(raw) + "\n");
}

} // namespace

TEST(SemVer, PrecedenceFollowsSemverRules) {
    // Each line is strictly older than the next.
    const char* ascending[] = {"0.2.9",         "0.3.0-alpha",    "0.3.0-alpha.1", "0.3.0-alpha.beta",
                               "0.3.0-beta",    "0.3.0-beta.2",   "0.3.0-beta.5",  "0.3.0-beta.6",
                               "0.3.0-beta.11", "0.3.0-rc.1",     "0.3.0",         "0.3.1",
                               "0.10.0",        "1.0.0"};
    for (size_t i = 0; i + 1 < std::size(ascending); ++i)
        EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(v("0.3.0-beta.5+build.7"), v("0.3.0-beta.5"));
    EXPECT_EQ(v("1.2.3+a"), v("1.2.3+b"));
}

TEST(SemVer, MalformedTextsAreRefused) {
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-beta..1",
                            "1.2.3-01", "1.2.3+", "v1.2.3", "1.2.3-be ta", "1.2.x", "99999999999999999999.0.0"})
        EXPECT_FALSE(SemVer::parse(bad)) << bad;
    EXPECT_EQ(v("0.3.0-beta.5").to_string(), "0.3.0-beta.5");
}

TEST(Identity, BuiltContextCarriesTheIdentityAndUpdaterSettings) {
    auto ctx = context::build_app_context();
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_EQ(ctx->identity.product_name, "Nimbrett待办");
    EXPECT_EQ(ctx->identity.version_text, "0.3.0-beta.5");
    EXPECT_LT(ctx->identity.version, v("0.3.0"));
    EXPECT_LT(ctx->identity.version, v("0.3.0-beta.6"));
    EXPECT_EQ(ctx->identity.identifier, "com.quorvan.fesk");
    EXPECT_EQ(ctx->identity.package_name, "quorvan_fesk");
    ASSERT_EQ(ctx->updater.endpoints.size(), 1u);
    EXPECT_EQ(ctx->updater.endpoints[0],
              "https://" + std::string(context::build::UPDATE_HOST) + "/updates/beta.json");
    EXPECT_EQ(ctx->updater.pubkey.size(), 152u);
    EXPECT_EQ(ctx->identity.dev_url.has_value(), context::build::DEV_SERVER);
}

TEST(Identity, UpdateKeyCheckRefusesWrongAlgorithmAndLengths) {
    auto good = context::decode_minisign_public_key(key_file("Ed", 32));
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->key_id[0], 0x11);
    EXPECT_EQ(good->key[31], 0x22);
    EXPECT_EQ(good->untrusted_comment, "k");

    struct Case {
        std::string text;
        std::string_view why;
    } bad[] = {
        {key_file("ED", 32), "algorithm"},
        {key_file("Sd", 32), "algorithm"},
        {key_file("Ed", 31), "short key"},
        {key_file("Ed", 33), "long key"},
        {key_file("Ed", 32, "no comment line"), "comment"},
        {b64("untrusted comment: k"), "one line"},
        {"not base64!", "outer base64"},
        {b64("untrusted comment: k\n%%%\n"), "inner base64"},
    };
    for (auto& c : bad) EXPECT_FALSE(context::decode_minisign_public_key(c.text)) << c.why;
}
