// The package check against archives made here with libarchive's writer:
// every refusal of the bundle layout, the links, the limits and the identity.
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <optional>
#include <string>
#include <fstream>
#include <sstream>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <plist/plist.h>

#include "app_update/package.h"
#include "support/fake_app.h"

namespace {

using app_update::unpack_package;
using app_update::validate_package;
using Bytes = std::vector<std::uint8_t>;

// The identity that verdict() asks the check to find. xml_plist() spells the same identifier out
// in its own text, so a change here must be made there too or every good bundle is refused.
constexpr const char* ID = "com.quorvan.fesk";
constexpr const char* VERSION = "0.3.1";

// The arguments go into the XML unescaped, so they must not contain characters such as < or &. The
// defaults describe a bundle that the check accepts; a test overrides one of them to break just
// that field.
std::string xml_plist(const std::string& version = VERSION, const std::string& executable = "quorvan_fesk") {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
           "<key>CFBundleIdentifier</key><string>com.quorvan.fesk</string>"
           "<key>CFBundleShortVersionString</key><string>" + version + "</string>"
           "<key>CFBundleExecutable</key><string>" + executable + "</string></dict></plist>";
}

// One archive member. The tests fill it by position, as in {path, data, type, link, hard, perm},
// so reordering or inserting a field silently changes what their lists mean.
struct Entry {
    std::string path;
    std::string data;
    mode_t type = AE_IFREG;
    // Left empty for a plain member. With `hard` unset, any text here makes the member a symbolic
    // link.
    std::string link; // symbolic or hard link target
    bool hard = false;
    mode_t perm = 0; // 0: 0755 for folders, 0644 for files
};

Entry dir(std::string path) { return {std::move(path), "", AE_IFDIR}; }

// A minimal good bundle of five members, each folder before what it holds. The order matters to
// callers: the unpack test reaches the executable as element 4.
std::vector<Entry> bundle(const std::string& name = "Nimbrett待办.app", std::string plist = xml_plist()) {
    return {dir(name), dir(name + "/Contents"), {name + "/Contents/Info.plist", std::move(plist)},
            dir(name + "/Contents/MacOS"), {name + "/Contents/MacOS/quorvan_fesk", "#!/bin/sh\n"}};
}

// The write callback of libarchive. It may run many times for one archive, so it appends, and
// returning the full length reports that the whole block was taken. `out` must stay alive until
// the writer is closed.
la_ssize_t collect(archive*, void* out, const void* buffer, size_t length) {
    auto* bytes = static_cast<Bytes*>(out);
    bytes->insert(bytes->end(), static_cast<const std::uint8_t*>(buffer),
                  static_cast<const std::uint8_t*>(buffer) + length);
    return la_ssize_t(length);
}

// A tar in the given format (pax, gnutar, ustar), gzip compressed unless told.
Bytes archive_of(const std::vector<Entry>& entries, const char* format = "pax", bool gzip = true) {
    Bytes out;
    archive* writer = archive_write_new();
    archive_write_set_format_by_name(writer, format);
    if (gzip) archive_write_add_filter_gzip(writer);
    // A last block size of 1 turns off the padding of the final block, so the package ends where
    // its data end.
    archive_write_set_bytes_in_last_block(writer, 1);
    archive_write_open(writer, &out, nullptr, collect, nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        // A perm of 0 stands for the default: a folder gets 0755, anything else 0644, links and
        // FIFOs included. Any other value is stored as given, so 06777 keeps its special bits in
        // the archive.
        archive_entry_set_perm(entry, e.perm ? e.perm : e.type == AE_IFDIR ? 0755 : 0644);
        if (e.hard) archive_entry_set_hardlink(entry, e.link.c_str());
        else if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
        // The size has to be known before the header is written, since tar stores it there. A hard
        // link has no data of its own, so it gets neither a size nor a body.
        if (e.type == AE_IFREG && !e.hard) archive_entry_set_size(entry, la_int64_t(e.data.size()));
        EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << e.path << archive_error_string(writer);
        if (!e.data.empty() && !e.hard) archive_write_data(writer, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and flushes what gzip still holds through collect(),
    // so it must come before `out` is returned.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// Any bytes in one gzip stream: for tar streams cut short on purpose.
Bytes gzipped(const Bytes& raw) {
    Bytes out;
    archive* writer = archive_write_new();
    // The raw format adds no headers of its own and takes a single regular file entry, so
    // unpacking the gzip layer gives back exactly the bytes of `raw`.
    archive_write_set_format_raw(writer);
    archive_write_add_filter_gzip(writer);
    archive_write_open(writer, &out, nullptr, collect, nullptr);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_write_header(writer, entry);
    archive_write_data(writer, raw.data(), raw.size());
    archive_entry_free(entry);
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// Folds both results into one string, "ok <unpacked bytes>" or the error text, so that a table can
// compare either kind with a single value.
std::string verdict(const Bytes& bytes, const std::string& version = VERSION) {
    auto result = validate_package(bytes, version, ID);
    return result ? "ok " + std::to_string(*result) : result.error();
}

// The writer turns names into the locale's charset, as the shell's locale
// (set by the toolkit at start) would be on a desktop.
const bool utf8_locale = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;

// One text covers several causes: a different version, a different executable name and an empty
// executable all end in it, so a test that expects it does not show which comparison failed.
const std::string MISMATCH = "更新包的应用身份或版本与发布说明不符，已停止更新。";

TEST(PackageCheck, LayoutTable) {
    ASSERT_TRUE(utf8_locale);
    // Extra members go after those of the base, so a bad one is met only once a complete bundle
    // has passed. The default base is built anew for each call.
    auto with = [](std::vector<Entry> extra, std::vector<Entry> base = bundle()) {
        base.insert(base.end(), extra.begin(), extra.end());
        return base;
    };
    // The name field of a tar header holds 100 bytes. A single path component of 120 cannot fit
    // even when the path is split at a slash, so the writer has to use the long-name extension of
    // its format.
    const std::string longer(120, 'x');
    // `expected` is either the exact error text or "ok N", where N counts only the bytes a case
    // adds to the plain bundle, not the whole size.
    struct Case {
        const char* name;
        Bytes package;
        std::string expected;
    };
    // The plain bundle stays first because the loop below relies on it. The hard link points at a
    // file inside the same package, so it is refused for being a link and not for its target. The
    // large Info.plist is one byte over 1 MiB (1,048,576).
    const Case cases[] = {
        {"a plain bundle", archive_of(bundle()), "ok 0"},
        {"GNU long names", archive_of(with({{"X.app/Contents/Resources/" + longer, "abc"}}, bundle("X.app")), "gnutar"),
         "ok 3"},
        {"pax long names", archive_of(with({{"Nimbrett待办.app/Contents/Resources/" + longer, "abcd"}})), "ok 4"},
        {"a middle dot", archive_of(with({{"Nimbrett待办.app/./Contents/./x", "ab"}})), "ok 2"},
        {"archived from inside its parent", archive_of({dir("./X.app"), {"./X.app/Contents/Info.plist", xml_plist()}}),
         "更新包包含无效路径"},
        {"a parent step", archive_of(with({{"Nimbrett待办.app/../evil", "x"}})), "更新包包含无效路径"},
        {"a root", archive_of(with({{"/Nimbrett待办.app/x", "x"}})), "更新包包含无效路径"},
        {"a file beside the bundle", archive_of(with({{"README", "x"}})), "更新包必须只包含一个应用"},
        {"two bundles", archive_of(with(bundle("Other.app"))), "更新包必须只包含一个应用"},
        {"upper-case APP", archive_of(bundle("X.APP")), "更新包必须只包含一个应用"},
        {"a symbolic link", archive_of(with({{"Nimbrett待办.app/Contents/link", "", AE_IFLNK, "MacOS"}})),
         "更新包包含不支持的链接类型"},
        {"a hard link", archive_of(with({{"Nimbrett待办.app/Contents/h", "", AE_IFREG, "Nimbrett待办.app/Contents/Info.plist", true}})),
         "更新包包含不支持的链接类型"},
        {"a FIFO", archive_of(with({{"Nimbrett待办.app/fifo", "", AE_IFIFO}})), "更新包包含不支持的链接类型"},
        {"a path twice", archive_of(with({{"Nimbrett待办.app/Contents/MacOS/quorvan_fesk", "other"}})),
         "更新包包含重复路径"},
        {"a nested bundle", archive_of(with({{"Nimbrett待办.app/Contents/Inner/Contents/Info.plist", xml_plist()}})),
         "更新包身份信息无效"},
        {"a large Info.plist", archive_of(bundle("Nimbrett待办.app", std::string(1'048'577, ' '))),
         "更新包身份信息无效"},
        {"Info.plist not a property list", archive_of(bundle("Nimbrett待办.app", "not a plist")),
         "更新包身份信息无法读取"},
        {"an empty archive", archive_of({}), "更新包缺少应用身份信息"},
        {"no Info.plist", archive_of({dir("X.app"), {"X.app/Contents/MacOS/quorvan_fesk", "x"}}),
         "更新包缺少应用身份信息"},
        {"an empty executable",
         archive_of({dir("X.app"), {"X.app/Contents/Info.plist", xml_plist()}, {"X.app/Contents/MacOS/quorvan_fesk", ""}}),
         MISMATCH},
        {"a leading v", archive_of(bundle("X.app", xml_plist("v0.3.1"))), MISMATCH},
        {"another executable", archive_of(bundle("X.app", xml_plist(VERSION, "other"))), MISMATCH},
    };
    for (const auto& c : cases) {
        auto got = verdict(c.package);
        if (c.expected.starts_with("ok ")) {
            // The size is the data of every entry: the plist and the script too.
            ASSERT_TRUE(got.starts_with("ok ")) << c.name << ": " << got;
            // For "ok 3" the total must be the plain bundle's size plus 3, so the table need not
            // change when the plist text does. Reading *base needs the plain bundle to be
            // accepted; the first case asserts that and ends the test otherwise.
            auto base = validate_package(archive_of(bundle()), VERSION, ID);
            EXPECT_EQ(got, "ok " + std::to_string(*base + std::stoull(c.expected.substr(3)))) << c.name;
        } else {
            EXPECT_EQ(got, c.expected) << c.name;
        }
    }
}

TEST(PackageCheck, BinaryPlistAndOtherVersionText) {
    plist_t dict = plist_new_dict();
    // The dictionary takes ownership of each node set into it, so the one plist_free below
    // releases them all.
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(ID));
    plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string("0.3.1"));
    plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string("quorvan_fesk"));
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &data, &length);
    // Copied with its length because a binary property list can contain zero bytes, and copied
    // before the buffer is freed.
    std::string binary(data, length);
    free(data);
    plist_free(dict);
    auto package = archive_of(bundle("X.app", binary));
    EXPECT_TRUE(verdict(package).starts_with("ok ")) << verdict(package);
    // The version is compared as text, so a leading v is refused on the requested side just as the
    // table shows for the plist side.
    EXPECT_EQ(verdict(package, "v0.3.1"), MISMATCH);
}

TEST(PackageCheck, TheStreamItself) {
    // Told as a damaged package, never in the archive library's words.
    EXPECT_EQ(verdict(archive_of(bundle(), "pax", false)), "更新包已损坏，无法读取");
    // These bytes are no archive at all and give a different text from the tar above, which is
    // well formed and lacks only its gzip layer.
    Bytes text{'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(verdict(text), "更新包无法读取：内容已损坏");
    auto good = archive_of(bundle());
    // The first half keeps the gzip header, so the stream is recognised and fails only when it
    // ends too early.
    Bytes damaged(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
    EXPECT_EQ(verdict(damaged), "更新包无法读取：内容已损坏");

    // Over the package limit nothing is read: the bytes are never touched.
    std::unique_ptr<std::uint8_t[]> huge(new std::uint8_t[app_update::PACKAGE_LIMIT + 1]);
    // The array is allocated without being initialised, so the result can depend only on the
    // length, which is one byte over the limit.
    EXPECT_EQ(validate_package({huge.get(), app_update::PACKAGE_LIMIT + 1}, VERSION, ID).error(), "更新包超出大小限制");
}

TEST(PackageCheck, ClaimedSizesPastTheUnpackedLimitAreRefusedAtTheHeader) {
    // Only the headers are written: the check must stop before any data.
    auto headers = [](std::vector<std::uint64_t> sizes) {
        Bytes raw;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            Bytes one;
            archive* writer = archive_write_new();
            archive_write_set_format_ustar(writer);
            archive_write_set_bytes_per_block(writer, 0); // the header reaches `one` at once
            archive_write_open(writer, &one, nullptr, collect, nullptr);
            archive_entry* entry = archive_entry_new();
            // The index keeps the paths distinct, so several sizes would not be taken for a
            // repeated path.
            archive_entry_set_pathname(entry, ("X.app/f" + std::to_string(i)).c_str());
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, la_int64_t(sizes[i]));
            archive_write_header(writer, entry);
            archive_entry_free(entry);
            archive_write_fail(writer); // no padding of the claimed data
            archive_write_free(writer);
            EXPECT_GE(one.size(), 512u);
            // A tar header is one block of 512 bytes, and only that block is kept. The length is
            // guarded by an if because ASSERT macros cannot be used in a lambda that returns a
            // value.
            if (one.size() >= 512) raw.insert(raw.end(), one.begin(), one.begin() + 512);
        }
        return gzipped(raw);
    };
    // The stream ends right after the header, with none of the claimed data behind it, so the size
    // text can only come from the header itself.
    EXPECT_EQ(verdict(headers({app_update::UNPACKED_LIMIT + 1})), "解压后的程序超出大小限制");
}

TEST(PackageUnpack, WritesOnlyFilesAndFoldersWithoutSpecialBits) {
    test_support::TempDir temp;
    auto bundle_entries = bundle();
    // Depends on the member order in bundle(). Without the special bits and the write bits of
    // group and others, 06777 becomes the 0755 expected below.
    bundle_entries[4].perm = 06777; // the executable, setuid and setgid, writable by all
    bundle_entries.push_back({"Nimbrett待办.app/Contents/./Resources", "", AE_IFDIR, "", false, 01777});
    // The folder is only named here, not created, since unpack_package refuses one that already
    // exists.
    auto staging = temp.path() / "staging";
    ASSERT_TRUE(unpack_package(archive_of(bundle_entries), staging));

    auto executable = staging / "Nimbrett待办.app/Contents/MacOS/quorvan_fesk";
    std::stringstream text;
    text << std::ifstream(executable).rdbuf();
    EXPECT_EQ(text.str(), "#!/bin/sh\n");
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(executable).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(staging / "Nimbrett待办.app/Contents/Resources").permissions(), fs::perms(0755));

    EXPECT_FALSE(unpack_package(archive_of(bundle()), staging)) << "the staging folder must be fresh";
}

TEST(PackageUnpack, RefusesWhatTheCheckRefusesAndLeavesNothing) {
    test_support::TempDir temp;
    auto with = [](Entry extra) {
        auto entries = bundle();
        // The bad member comes last, so five good ones precede it and anything written for them
        // must be gone after the refusal.
        entries.push_back(std::move(extra));
        return archive_of(entries);
    };
    // Each text is the refusal of the check behind a prefix for unpacking. unpack_package is
    // called without validate_package before it, so it has to find these faults by itself.
    const std::pair<const char*, Bytes> cases[] = {
        {"更新包解压失败：更新包包含不支持的链接类型", with({"Nimbrett待办.app/l", "", AE_IFLNK, "/etc/passwd"})},
        {"更新包解压失败：更新包包含重复路径", with({"Nimbrett待办.app/Contents/Info.plist", "again"})},
        {"更新包解压失败：更新包包含无效路径", with({"Nimbrett待办.app/../../escaped", "x"})},
    };
    for (const auto& [expected, package] : cases) {
        // Every case uses the same path, so a folder left by one case would also make the next
        // fail with another text.
        auto staging = temp.path() / "staging";
        auto unpacked = unpack_package(package, staging);
        ASSERT_FALSE(unpacked) << expected;
        EXPECT_EQ(unpacked.error(), expected);
        EXPECT_FALSE(std::filesystem::exists(staging)) << expected;
    }
    EXPECT_FALSE(std::filesystem::exists(temp.path().parent_path() / "escaped"));
}

} // namespace
