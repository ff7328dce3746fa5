// decode_report against the layout read byte by byte: nothing below 20 bytes;
// otherwise byte 1 the mouse buttons, bytes 2..7 three signed little-endian
// 16-bit words, byte 9 the keyboard buttons and bytes 10..19 the key data.
// The input is copied to a buffer of its exact size, so that ASan sees any
// read past the end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "check.hpp"
#include "monitor/report.hpp"

namespace {

int signed16(const std::uint8_t* b) {
    const int word = b[0] + 256 * b[1];
    return word >= 32768 ? word - 65536 : word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> datagram(data, data + size);
    const auto report = tavro::decode_report(datagram);
    TAVRO_FUZZ_EXPECT(report.has_value() == (size >= 20), "size %zu: decoded %d", size, report.has_value());
    if (!report) return 0;
    const std::uint8_t* b = datagram.data();
    TAVRO_FUZZ_EXPECT(report->mouse.buttons == b[1], "mouse buttons %u", report->mouse.buttons);
    TAVRO_FUZZ_EXPECT(report->mouse.x == signed16(b + 2), "x %d", report->mouse.x);
    TAVRO_FUZZ_EXPECT(report->mouse.y == signed16(b + 4), "y %d", report->mouse.y);
    TAVRO_FUZZ_EXPECT(report->mouse.wheel == signed16(b + 6), "wheel %d", report->mouse.wheel);
    TAVRO_FUZZ_EXPECT(report->keyboard.buttons == b[9], "keyboard buttons %u", report->keyboard.buttons);
    for (std::size_t i = 0; i < 10; ++i) {
        TAVRO_FUZZ_EXPECT(report->keyboard.data[i] == b[10 + i], "data[%zu] %u", i, report->keyboard.data[i]);
    }
    return 0;
}
