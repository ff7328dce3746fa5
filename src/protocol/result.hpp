// Outcomes of protocol and client operations: success, or one result code.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavro {

enum class ResultCode : std::int32_t {
    success = 0,
    socket_creation = -9000,
    version_mismatch = -8999,
    transmission = -8998,
    receive_timeout = -8997,
    command = -8996,
    pts = -8995,
    reply_too_long = -8994,  // from the box, longer than reply_buffer_size
    usb_timeout = 1,
};

// The message of a code; any value outside the table reads as the USB time-out.
std::string_view message_of(ResultCode code);

// Success is a value of its own, never the code 0 looked up in the table.
class [[nodiscard]] Status {
public:
    static constexpr Status ok() { return Status{false, ResultCode::success}; }
    static constexpr Status failure(ResultCode code) { return Status{true, code}; }

    constexpr bool is_ok() const { return !failed_; }
    constexpr ResultCode code() const { return code_; }

private:
    constexpr Status(bool failed, ResultCode code) : failed_(failed), code_(code) {}
    bool failed_;
    ResultCode code_;
};

}  // namespace tavro
