#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "context/page_table.h"

namespace fs = std::filesystem;
using context::PageTable;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string sha256_source(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[64];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

const PageTable& table() {
    static const PageTable t = context::embedded_page_table();
    return t;
}

constexpr std::string_view origin = "fesk://localhost";

} // namespace

// The figures of the reference build: its key, pairs and twelve keys in slot order.
TEST(PerfectHash, ReferenceBuildPlacesEveryKeyOnItsSlot) {
    const char* keys[] = {"/assets/index-7FjgMDi8.js",          "/index.html",
                          "/assets/ScreenshotPin-yRatFIUL.js",  "/assets/ScreenshotEditor-DIT6cmUc.css",
                          "/assets/ScreenshotEditor-B79ktROe.js", "/assets/App-CEYUskMq.js",
                          "/assets/ComponentActionsMenu-BZLAHp3Q.js", "/assets/index-wATRm1dl.css",
                          "/assets/ComponentContextMenu-kl8kijPU.js", "/assets/ComponentActionsMenu-BweZ2u6N.css",
                          "/assets/motion-DmAewhmK.js",         "/assets/App-BRrM1Js8.css"};
    context::PerfectHash index{0xe207de9eb6020399ULL, {{0, 9}, {1, 0}, {3, 0}}};
    for (std::uint32_t slot = 0; slot < 12; ++slot) EXPECT_EQ(index.slot(keys[slot], 12), slot) << keys[slot];
}

TEST(PerfectHash, MapWithoutPairsAnswersAbsent) {
    context::PerfectHash empty{0xe207de9eb6020399ULL, {}};
    EXPECT_EQ(empty.slot("/index.html", 12), std::nullopt);
}

TEST(PageTable, HoldsExactlyTheBuiltFolderKeyedByAbsolutePath) {
    std::set<std::string> built;
    for (auto& e : fs::recursive_directory_iterator(QV_APP_DIST))
        if (e.is_regular_file()) built.insert("/" + fs::relative(e.path(), QV_APP_DIST).generic_string());
    std::set<std::string> stored;
    for (auto& entry : table().entries()) stored.insert(std::string(entry.path));
    EXPECT_EQ(stored, built);
    for (auto& key : built) {
        auto decoded = table().find(key);
        ASSERT_TRUE(decoded) << key;
        EXPECT_EQ(*decoded, read_file(fs::path(QV_APP_DIST) / key.substr(1))) << key;
    }
}

TEST(PageTable, ResolvesRequestsThroughTheFallbacks) {
    const std::string document = read_file(fs::path(QV_APP_DIST) / "index.html");
    struct Case {
        std::string uri;
        std::string answered_by;
    } cases[] = {
        {"fesk://localhost/index.html?view=note-list", "/index.html"},
        {"fesk://localhost/index.html?view=component-menu", "/index.html"},
        {"fesk://localhost", "/index.html"},
        {"fesk://localhost/", "/index.html"},
        {"fesk://localhost//", "/index.html"},
        {"fesk://localhost///", "/index.html"},
        {"fesk://localhost/index#top", "/index.html"},            // key + ".html"
        {"fesk://localhost/assets/App-0000000.js", "/index.html"}, // another build's module
        {"fesk://localhost/INDEX.HTML", "/index.html"},            // case matters: last fallback
        {"https://example.com/index.html", "/index.html"},         // outside the origin
        {"fesk://localhost.example/x", "/index.html"},
    };
    for (auto& c : cases) {
        auto r = context::resolve_page_request(table(), c.uri, origin);
        EXPECT_EQ(r.status, 200) << c.uri;
        EXPECT_EQ(r.path, c.answered_by) << c.uri;
        EXPECT_EQ(r.body, document) << c.uri;
        EXPECT_EQ(r.mime, "text/html; charset=utf-8") << c.uri;
    }
    // A module is found on the first lookup, also percent-encoded.
    for (auto& entry : table().entries()) {
        if (!entry.path.ends_with(".js")) continue;
        std::string encoded(entry.path);
        encoded.replace(encoded.find('/', 1), 1, "%2F");
        auto r = context::resolve_page_request(table(), "fesk://localhost" + encoded, origin);
        EXPECT_EQ(r.path, entry.path);
        EXPECT_EQ(r.mime, "text/javascript; charset=utf-8");
    }
}

TEST(PageTable, ScriptHashesAreTheModulesSha256InHashSourceForm) {
    auto hashes = table().hashes_for("/index.html");
    // Two modules with the same bytes share a hash, so compare with counts.
    std::multiset<std::string> expected;
    for (auto& entry : table().entries())
        if (entry.path.ends_with(".js")) expected.insert(sha256_source(*table().find(entry.path)));
    ASSERT_FALSE(expected.empty());
    std::multiset<std::string> got;
    for (auto& h : hashes) {
        EXPECT_EQ(h.kind, context::PageHash::Kind::script);
        EXPECT_EQ(h.text.size(), 53u) << h.text;
        got.insert(h.text);
    }
    EXPECT_EQ(hashes.size(), expected.size());
    EXPECT_EQ(got, expected);
}

namespace {

std::vector<std::uint8_t> compress(const std::string& in) {
    size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 16;
    std::vector<std::uint8_t> out(size);
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(), reinterpret_cast<const std::uint8_t*>(in.data()),
                          &size, out.data());
    out.resize(size);
    return out;
}

} // namespace

// A small table whose second entry does not decode, and a key that lands on
// the slot of another key.
TEST(PageTable, CollidingKeysAndBrokenStreamsAreAbsent) {
    auto doc = compress("<html>doc</html>");
    auto broken = compress("console.log('never')");
    broken.resize(broken.size() / 2);
    context::PerfectHash index{0x1234, {{0, 0}}};
    std::vector<std::string> keys = {"/index.html", "/assets/broken.js"};
    // Find two keys with distinct slots for this key, then order entries by slot.
    std::uint32_t s_doc = *index.slot(keys[0], 2), s_js = *index.slot(keys[1], 2);
    for (std::uint64_t k = 0; s_doc == s_js; ++k) {
        index.hash_key = k;
        s_doc = *index.slot(keys[0], 2);
        s_js = *index.slot(keys[1], 2);
    }
    std::vector<context::PageEntry> entries(2);
    entries[s_doc] = {keys[0], doc};
    entries[s_js] = {keys[1], broken};
    PageTable small(index, entries, {});

    EXPECT_EQ(small.find("/index.html"), "<html>doc</html>");
    EXPECT_EQ(small.find("/assets/broken.js"), std::nullopt);
    auto r = context::resolve_page_request(small, "fesk://localhost/assets/broken.js", origin);
    EXPECT_EQ(r.path, "/index.html");

    std::string other;
    for (int i = 0; other.empty(); ++i) {
        std::string key = "/other-" + std::to_string(i);
        if (index.slot(key, 2) == s_doc) other = key;
    }
    EXPECT_EQ(small.find(other), std::nullopt) << other;
}

TEST(PageTable, FilesRequestedTogetherFromManyThreadsAllGetTheWholeFile) {
    // Every widget window asks for the entry module at once; the first
    // request decodes it and all of them get the same text.
    const PageTable fresh = context::embedded_page_table();
    auto largest = std::max_element(fresh.entries().begin(), fresh.entries().end(),
                                    [](auto& a, auto& b) { return a.stored.size() < b.stored.size(); });
    const std::string expected = read_file(fs::path(QV_APP_DIST) / std::string(largest->path).substr(1));
    std::vector<std::optional<std::string>> got(8);
    {
        std::vector<std::jthread> threads;
        for (auto& slot : got) threads.emplace_back([&] { slot = fresh.find(largest->path); });
    }
    for (const auto& text : got) EXPECT_EQ(text, expected);
    EXPECT_EQ(fresh.find(largest->path), expected) << "a later request";
}

TEST(PageTable, NoDocumentAnswers500) {
    auto js = compress("x");
    context::PerfectHash index{7, {{0, 0}}};
    PageTable only_script(index, {{"/a.js", js}}, {});
    auto r = context::resolve_page_request(only_script, "fesk://localhost/missing", origin);
    EXPECT_EQ(r.status, 500);
}
