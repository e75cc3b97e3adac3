// Turns the built shell pages into the executable's page table:
//   qv_pagetable_gen <built page folder> <output .cpp>
// Every file becomes one Brotli stream keyed by its absolute path; a CHD
// perfect hash over SipHash-1-3 places each key on its own slot; every module
// script gets its CSP hash-source text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

#include "context/siphash.h"

namespace fs = std::filesystem;

namespace {

struct File {
    std::string key;
    std::string bytes;
    std::string stored;
};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

std::string brotli(const std::string& in) {
    size_t size = BrotliEncoderMaxCompressedSize(in.size());
    std::string out(size ? size : 16, '\0');
    size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const uint8_t*>(in.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        std::cerr << "qv_pagetable_gen: brotli compression failed\n";
        std::exit(1);
    }
    out.resize(size);
    return out;
}

std::string script_hash(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

struct Chd {
    std::uint64_t hash_key;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    std::vector<size_t> slot_of; // per key
};

// Buckets of about five keys, the largest placed first; each bucket gets the
// first displacement pair that puts all its keys on free slots.
std::optional<Chd> try_chd(const std::vector<std::string>& keys, std::uint64_t hash_key) {
    const std::uint32_t n = static_cast<std::uint32_t>(keys.size());
    const std::uint32_t buckets = (n + 4) / 5;
    std::vector<context::ChdHashes> hashes;
    for (auto& k : keys) hashes.push_back(context::chd_hashes(hash_key, k));
    std::vector<std::vector<size_t>> members(buckets);
    for (size_t i = 0; i < keys.size(); ++i) members[hashes[i].g % buckets].push_back(i);
    std::vector<std::uint32_t> order(buckets);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](auto a, auto b) { return members[a].size() > members[b].size(); });

    Chd chd{hash_key, std::vector<std::pair<std::uint32_t, std::uint32_t>>(buckets), std::vector<size_t>(n)};
    std::vector<bool> taken(n, false);
    for (auto b : order) {
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                std::vector<size_t> slots;
                bool ok = true;
                for (auto i : members[b]) {
                    size_t s = context::chd_displace(hashes[i].f1, hashes[i].f2, d1, d2) % n;
                    if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
                        ok = false;
                        break;
                    }
                    slots.push_back(s);
                }
                if (!ok) continue;
                for (size_t j = 0; j < slots.size(); ++j) {
                    taken[slots[j]] = true;
                    chd.slot_of[members[b][j]] = slots[j];
                }
                chd.pairs[b] = {d1, d2};
                placed = true;
            }
        }
        if (!placed) return std::nullopt;
    }
    return chd;
}

void write_bytes(std::ostream& out, const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        out << "0x" << hex[c >> 4] << hex[c & 15] << ((i % 24 == 23) ? ",\n" : ",");
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: qv_pagetable_gen <built page folder> <output .cpp>\n";
        return 2;
    }
    if (sodium_init() < 0) return 1;
    fs::path root = argv[1];
    std::vector<File> files;
    for (auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        File f;
        f.key = "/" + fs::relative(entry.path(), root).generic_string();
        // Keys are written into C++ string literals below.
        if (f.key.find_first_of("\"\\\n\r") != std::string::npos) {
            std::cerr << "qv_pagetable_gen: unsupported file name " << f.key << "\n";
            return 1;
        }
        f.bytes = read_all(entry.path());
        f.stored = brotli(f.bytes);
        files.push_back(std::move(f));
    }
    if (files.empty()) {
        std::cerr << "qv_pagetable_gen: " << root << " holds no files\n";
        return 1;
    }
    std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.key < b.key; });
    std::vector<std::string> keys;
    for (auto& f : files) keys.push_back(f.key);

    // A fixed seed keeps builds reproducible.
    std::uint64_t seed = 0x5157'6b65'7973'0001ULL;
    std::optional<Chd> chd;
    for (int attempt = 0; attempt < 10000 && !chd; ++attempt) chd = try_chd(keys, splitmix64(seed));
    if (!chd) {
        std::cerr << "qv_pagetable_gen: no perfect hash found\n";
        return 1;
    }
    std::vector<size_t> by_slot(files.size());
    for (size_t i = 0; i < files.size(); ++i) by_slot[chd->slot_of[i]] = i;

    std::ostringstream out;
    out << "// Generated by qv_pagetable_gen from the built shell pages. Do not edit.\n"
        << "#include \"context/page_table.h\"\n\nnamespace context {\nnamespace {\n\n";
    for (size_t s = 0; s < by_slot.size(); ++s) {
        out << "// " << files[by_slot[s]].key << " (" << files[by_slot[s]].bytes.size() << " bytes)\n"
            << "const std::uint8_t entry_" << s << "[] = {\n";
        write_bytes(out, files[by_slot[s]].stored);
        out << "};\n\n";
    }
    out << "} // namespace\n\nPageTable embedded_page_table() {\n"
        << "    PerfectHash index{0x" << std::hex << chd->hash_key << std::dec << "ULL, {";
    for (auto& [d1, d2] : chd->pairs) out << "{" << d1 << ", " << d2 << "}, ";
    out << "}};\n    std::vector<PageEntry> entries{\n";
    for (size_t s = 0; s < by_slot.size(); ++s)
        out << "        {\"" << files[by_slot[s]].key << "\", entry_" << s << "},\n";
    out << "    };\n    std::vector<PageHash> scripts{\n";
    for (auto& f : files)
        if (f.key.ends_with(".js"))
            out << "        {PageHash::Kind::script, \"" << script_hash(f.bytes) << "\"},\n";
    out << "    };\n    return PageTable(std::move(index), std::move(entries), std::move(scripts));\n}\n\n"
        << "} // namespace context\n";

    fs::path target = argv[2];
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << std::move(out).str();
    return 0;
}
