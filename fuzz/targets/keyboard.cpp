// KeyboardReport::press and release against a model that keeps the held keys
// as a list: each input is a sequence of 5-byte steps (an operation byte whose
// low bit picks press or release, then a little-endian int32 key value, of
// which only the low byte counts). After every step the report must equal the
// model and keep its invariants: held keys in one run from slot 0, no key
// twice, no modifier in a slot.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "check.hpp"
#include "client/reports.hpp"

namespace {

struct Model {
    std::uint8_t modifiers = 0;
    std::deque<std::uint8_t> held;  // non-zero keys, oldest first; at most ten

    static bool modifier(std::uint8_t key) { return key >= 0xE0 && key <= 0xE7; }

    void press(std::uint8_t key) {
        if (modifier(key)) {
            modifiers = static_cast<std::uint8_t>(modifiers | 1u << (key - 0xE0));
            return;
        }
        // Key 0 matches an empty slot; with all ten full it only pushes out the oldest.
        const bool full = held.size() == 10;
        if (key == 0) {
            if (full) held.pop_front();
            return;
        }
        if (std::find(held.begin(), held.end(), key) != held.end()) return;
        if (full) held.pop_front();
        held.push_back(key);
    }

    void release(std::uint8_t key) {
        if (modifier(key)) {
            modifiers = static_cast<std::uint8_t>(modifiers & ~(1u << (key - 0xE0)));
            return;
        }
        if (key == 0) return;  // the first empty slot, if any, is emptied again
        held.erase(std::remove(held.begin(), held.end(), key), held.end());
    }
};

void expect_equal(const tavro::KeyboardReport& report, const Model& model, std::size_t step) {
    TAVRO_FUZZ_EXPECT(report.modifiers == model.modifiers, "step %zu: modifiers 0x%02x, model 0x%02x", step,
                      report.modifiers, model.modifiers);
    TAVRO_FUZZ_EXPECT(report.reserved == 0, "step %zu: reserved 0x%02x", step, report.reserved);
    for (std::size_t slot = 0; slot < report.keys.size(); ++slot) {
        const std::uint8_t expected = slot < model.held.size() ? model.held[slot] : 0;
        TAVRO_FUZZ_EXPECT(report.keys[slot] == expected, "step %zu: keys[%zu] 0x%02x, model 0x%02x", step, slot,
                          report.keys[slot], expected);
        TAVRO_FUZZ_EXPECT(!Model::modifier(report.keys[slot]), "step %zu: modifier in slot %zu", step, slot);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavro::KeyboardReport report;
    Model model;
    constexpr std::size_t step_size = 5;
    for (std::size_t step = 0; (step + 1) * step_size <= size; ++step) {
        const std::uint8_t* at = data + step * step_size;
        const auto vkey = static_cast<std::int32_t>(static_cast<std::uint32_t>(at[1]) | at[2] << 8 | at[3] << 16 |
                                                    static_cast<std::uint32_t>(at[4]) << 24);
        const auto key = static_cast<std::uint8_t>(at[1]);
        if (at[0] & 1) {
            report.release(vkey);
            model.release(key);
        } else {
            report.press(vkey);
            model.press(key);
        }
        expect_equal(report, model, step);
    }
    return 0;
}
