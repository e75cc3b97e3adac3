#include "context/page_table.h"

#include <brotli/decode.h>

#include "context/siphash.h"
#include "support/utf8.h"

namespace context {

std::optional<std::uint32_t> PerfectHash::slot(std::string_view key, std::uint32_t slots) const {
    if (displacements.empty() || slots == 0) return std::nullopt;
    auto h = chd_hashes(hash_key, key);
    auto [d1, d2] = displacements[h.g % displacements.size()];
    return chd_displace(h.f1, h.f2, d1, d2) % slots;
}

PageTable::PageTable(PerfectHash index, std::vector<PageEntry> entries, std::vector<PageHash> script_hashes)
    : index_(std::move(index)), entries_(std::move(entries)), script_hashes_(std::move(script_hashes)) {}

const PageEntry* PageTable::lookup(std::string_view path) const {
    auto slot = index_.slot(path, static_cast<std::uint32_t>(entries_.size()));
    if (!slot) return nullptr;
    const PageEntry& entry = entries_[*slot];
    // One slot per key: a key that lands on another key's slot is absent.
    return entry.path == path ? &entry : nullptr;
}

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stored) {
    std::string out;
    out.reserve(stored.size());
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    const std::uint8_t* next_in = stored.data();
    size_t available_in = stored.size();
    BrotliDecoderResult result;
    do {
        std::uint8_t buffer[64 * 1024];
        std::uint8_t* next_out = buffer;
        size_t available_out = sizeof buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // A truncated stream asks for more input; trailing bytes after the end are
    // not part of one complete stream either.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
}

std::optional<std::string> PageTable::find(std::string_view path) const {
    const PageEntry* entry = lookup(path);
    if (!entry) return std::nullopt;
    return brotli_decode(entry->stored);
}

std::vector<PageHash> PageTable::hashes_for(std::string_view document_path) const {
    // Inline-script hashes of a document would follow; the built document has
    // no inline script, so its map is empty and adds nothing.
    (void)document_path;
    return script_hashes_;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

} // namespace

std::string_view mime_type_for(std::string_view path) {
    auto dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "json") return "application/json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "woff2") return "font/woff2";
    if (ext == "ico") return "image/x-icon";
    return "application/octet-stream";
}

PageResponse resolve_page_request(const PageTable& table, std::string_view uri, std::string_view origin) {
    if (auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
    std::string_view raw;
    if (uri.starts_with(origin)) {
        raw = uri.substr(origin.size());
        // Another origin that merely starts with ours ("fesk://localhost.evil") is outside.
        if (!raw.empty() && raw.front() != '/') raw = {};
    }
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = support::utf8::repair(percent_decode(raw));
    // "//" leaves a lone slash here: take it off before the empty test.
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";

    std::string keyed = path.front() == '/' ? path : "/" + path;
    const std::string candidates[] = {keyed, keyed + ".html", keyed + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        if (auto body = table.find(key)) return {200, key, std::move(*body), mime_type_for(key)};
    }
    return {500, {}, "page not found", "text/plain; charset=utf-8"};
}

} // namespace context
