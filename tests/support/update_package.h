// An update package made in memory with libarchive's writer: the bundle
// "Nimbrett待办.app" as gzip + tar, with an Info.plist for `version` and an
// executable holding `executable`. `gzip_level` trades package size for
// packing time. Needs PkgConfig::ARCHIVE.
#pragma once

#include <clocale>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

namespace test_support {

// The bundle's Info.plist for `version`.
inline std::string info_plist(std::string_view version, std::string_view identifier = "com.quorvan.fesk") {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
           "<key>CFBundleIdentifier</key><string>" + std::string(identifier) + "</string>"
           "<key>CFBundleShortVersionString</key><string>" + std::string(version) + "</string>"
           "<key>CFBundleExecutable</key><string>quorvan_fesk</string></dict></plist>";
}

// Packs five entries through libarchive and returns the compressed bytes, which the write callback
// gathers in `out`. The entries run from parent folder to child, so an extractor meets each folder
// before what lies in it.
inline std::vector<std::uint8_t> update_package(std::string_view version, std::string_view executable,
                                                std::string_view identifier = "com.quorvan.fesk",
                                                int gzip_level = 1) {
    // The writer turns names into the locale's charset, as the desktop's
    // locale would.
    static const bool utf8 = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    (void)utf8;
    const std::string bundle = "Nimbrett待办.app";
    const std::string plist = info_plist(version, identifier);
    struct Entry {
        std::string path;
        std::string_view data;
        bool folder;
    };
    // `data` holds views, so `plist` and the caller's `executable` must stay alive until the loop
    // below has written them.
    const Entry entries[] = {{bundle, {}, true},
                             {bundle + "/Contents", {}, true},
                             {bundle + "/Contents/Info.plist", plist, false},
                             {bundle + "/Contents/MacOS", {}, true},
                             {bundle + "/Contents/MacOS/quorvan_fesk", executable, false}};

    std::vector<std::uint8_t> out;
    // libarchive takes a plain function pointer, so the lambda captures nothing and reaches `out`
    // through the client data pointer. Returning the full length tells the library that the whole
    // block was consumed.
    auto collect = [](archive*, void* target, const void* buffer, size_t length) -> la_ssize_t {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(target);
        bytes->insert(bytes->end(), static_cast<const std::uint8_t*>(buffer),
                      static_cast<const std::uint8_t*>(buffer) + length);
        return la_ssize_t(length);
    };
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_gzip(writer);
    archive_write_set_filter_option(writer, "gzip", "compression-level", std::to_string(gzip_level).c_str());
    // A last block size of 1 turns off the zero padding that would otherwise follow the gzip
    // stream.
    archive_write_set_bytes_in_last_block(writer, 1);
    archive_write_open(writer, &out, nullptr, collect, nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.folder ? AE_IFDIR : AE_IFREG);
        // Folders and the program get 0755; Info.plist ends in another name and gets 0644.
        archive_entry_set_perm(entry, e.folder || e.path.ends_with("quorvan_fesk") ? 0755 : 0644);
        // A tar header stores the size ahead of the data, so it must be set before the header is
        // written.
        if (!e.folder) archive_entry_set_size(entry, la_int64_t(e.data.size()));
        archive_write_header(writer, entry);
        if (!e.data.empty()) archive_write_data(writer, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing flushes the compressor and the end-of-archive blocks through `collect`, so `out` is
    // complete only after this call.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

} // namespace test_support
