// The provider exchange beneath panorama::call_ai: one HTTP request in the
// provider's protocol, read back into the model's answer text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace panorama {

inline constexpr std::chrono::milliseconds PROVIDER_TIME_LIMIT = std::chrono::seconds(120);
// A reply is read into memory; past this it is refused while it arrives.
inline constexpr std::size_t REPLY_LIMIT = 4 * 1024 * 1024;

struct ProviderRequest {
    std::string protocol; // "anthropic-messages"; anything else speaks openai-chat
    std::string base_url; // validated: never ends in '/'
    std::string model;
    std::string key;
};

// The answer text of the model, or the failure text of the exchange.
[[nodiscard]] std::expected<std::string, std::string> ask_provider(const ProviderRequest& request,
                                                                   std::string_view system, std::string_view user,
                                                                   std::uint64_t max_tokens,
                                                                   std::chrono::milliseconds time_limit);

} // namespace panorama
