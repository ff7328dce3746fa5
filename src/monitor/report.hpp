// The box's physical-input report: 20 bytes holding one mouse and one keyboard
// report. Bytes 0 and 8 are not read; anything past byte 20 is ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/bytes.hpp"

namespace tavro {

struct PhysicalMouse {
    std::uint8_t buttons;
    std::int16_t x;
    std::int16_t y;
    std::int16_t wheel;
};

struct PhysicalKeyboard {
    std::uint8_t buttons;
    std::array<std::uint8_t, 10> data;
};

struct PhysicalReport {
    static constexpr std::size_t size = 20;
    PhysicalMouse mouse;
    PhysicalKeyboard keyboard;
};

inline std::optional<PhysicalReport> decode_report(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < PhysicalReport::size) return std::nullopt;
    const std::uint8_t* b = datagram.data();
    PhysicalReport report{};
    report.mouse.buttons = b[1];
    report.mouse.x = static_cast<std::int16_t>(load_le16(b + 2));
    report.mouse.y = static_cast<std::int16_t>(load_le16(b + 4));
    report.mouse.wheel = static_cast<std::int16_t>(load_le16(b + 6));
    report.keyboard.buttons = b[9];
    for (std::size_t i = 0; i < report.keyboard.data.size(); ++i) report.keyboard.data[i] = b[10 + i];
    return report;
}

}  // namespace tavro
