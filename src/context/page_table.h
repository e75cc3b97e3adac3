// The shell pages, compiled into the executable: one Brotli stream per file,
// found through a CHD perfect hash over SipHash-1-3. Each file is decoded on
// its first request and kept: every widget window loads the same entry
// module, and decoding it takes longer than copying it. Lookups may run on
// any thread; a file's first decoding runs once, whoever asks first.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace context {

struct PageHash {
    enum class Kind { script, style };
    Kind kind;
    std::string text; // hash-source form: 'sha256-{base64}'
};

struct PageEntry {
    std::string_view path;                 // absolute key, e.g. "/index.html"
    std::span<const std::uint8_t> stored;  // one complete Brotli stream
};

// A CHD map from key to slot: the generator chooses `hash_key` and the
// displacement pairs so that every key lands on its own slot.
struct PerfectHash {
    std::uint64_t hash_key = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;

    // The slot `key` hashes to among `slots` slots, or nothing when the map
    // has no pairs (nothing is hashed then).
    [[nodiscard]] std::optional<std::uint32_t> slot(std::string_view key, std::uint32_t slots) const;
};

class PageTable {
public:
    PageTable(PerfectHash index, std::vector<PageEntry> entries, std::vector<PageHash> script_hashes);

    // The decoded file for exactly this key, or nothing when the key is absent
    // or its stream does not decode.
    [[nodiscard]] std::optional<std::string> find(std::string_view path) const;
    // Every entry in slot order, still compressed.
    [[nodiscard]] const std::vector<PageEntry>& entries() const { return entries_; }
    // The script hashes, then the document's own inline-script hashes (none
    // in this build: the per-document map is empty).
    [[nodiscard]] std::vector<PageHash> hashes_for(std::string_view document_path) const;

    [[nodiscard]] const PerfectHash& index() const { return index_; }
    [[nodiscard]] const std::vector<PageHash>& script_hashes() const { return script_hashes_; }

private:
    [[nodiscard]] const PageEntry* lookup(std::string_view path) const;

    struct Decoded {
        std::once_flag once;
        std::optional<std::string> text;
    };

    PerfectHash index_;
    std::vector<PageEntry> entries_;
    std::vector<PageHash> script_hashes_;
    std::unique_ptr<Decoded[]> decoded_; // one per entry, in slot order
};

// The table generated from the built pages at build time.
[[nodiscard]] PageTable embedded_page_table();

// Decodes one Brotli stream; nothing when it is not a complete valid stream.
[[nodiscard]] std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stored);

// Answer to one request of the shell's page scheme.
struct PageResponse {
    int status = 200;          // 200, or 500 when not even the document exists
    std::string path;          // the key that answered
    std::string body;
    std::string_view mime;     // e.g. "text/html; charset=utf-8"
};

// Resolves a request address under `origin` (e.g. "fesk://localhost"): the
// query and fragment play no part; the path is percent-decoded; then the key,
// key + ".html", key + "/index.html" and finally "/index.html" are tried.
[[nodiscard]] PageResponse resolve_page_request(const PageTable& table, std::string_view uri,
                                                std::string_view origin);

// Content type by file extension.
[[nodiscard]] std::string_view mime_type_for(std::string_view path);

} // namespace context
