// parse_mac against the rule written out the slow way: drop every "-", then
// every ":", allow one leading "+", then hexadecimal digits only, whose value
// (leading zeros aside) fits in 32 bits; anything else is 0.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "client/client.hpp"

namespace {

std::uint32_t model(std::string_view text) {
    std::string kept;
    for (char c : text) {
        if (c != '-') kept += c;
    }
    std::string digits;
    for (char c : kept) {
        if (c != ':') digits += c;
    }
    if (!digits.empty() && digits.front() == '+') digits.erase(0, 1);
    if (digits.empty()) return 0;
    for (char c : digits) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return 0;
    }
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    const std::string significant = digits.substr(first);
    if (significant.size() > 8) return 0;
    return static_cast<std::uint32_t>(std::stoul(significant, nullptr, 16));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::uint32_t parsed = tavro::parse_mac(text);
    const std::uint32_t expected = model(text);
    TAVRO_FUZZ_EXPECT(parsed == expected, "text \"%.*s\": parse_mac 0x%08x, model 0x%08x",
                      static_cast<int>(size), text.data(), parsed, expected);
    return 0;
}
