// parse_ipv4 against the strict dotted-decimal rule written out the slow way:
// at most 15 characters, four fields split at single dots, each field 1 to 3
// ASCII digits worth 0 to 255 and without a leading zero when longer than one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "client/client.hpp"

namespace {

std::optional<std::array<std::uint8_t, 4>> model(std::string_view text) {
    if (text.size() > 15) return std::nullopt;
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == '.') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    if (fields.size() != 4) return std::nullopt;
    std::array<std::uint8_t, 4> octets{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string& field = fields[i];
        if (field.empty() || field.size() > 3) return std::nullopt;
        for (char c : field) {
            if (c < '0' || c > '9') return std::nullopt;
        }
        if (field.size() > 1 && field[0] == '0') return std::nullopt;
        const int value = std::stoi(field);
        if (value > 255) return std::nullopt;
        octets[i] = static_cast<std::uint8_t>(value);
    }
    return octets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = tavro::parse_ipv4(text);
    const auto expected = model(text);
    TAVRO_FUZZ_EXPECT(parsed.has_value() == expected.has_value(), "text \"%.*s\": parse_ipv4 %s, model %s",
                      static_cast<int>(size), text.data(), parsed ? "accepts" : "refuses",
                      expected ? "accepts" : "refuses");
    if (parsed) {
        TAVRO_FUZZ_EXPECT(*parsed == *expected, "text \"%.*s\": octets %u.%u.%u.%u", static_cast<int>(size),
                          text.data(), (*parsed)[0], (*parsed)[1], (*parsed)[2], (*parsed)[3]);
    }
    return 0;
}
