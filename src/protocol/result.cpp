#include "protocol/result.hpp"

#include "protocol/datagram.hpp"

namespace tavro {

static_assert(reply_buffer_size == 1024, "reply_too_long's message names the reply buffer's size");

std::string_view message_of(ResultCode code) {
    switch (code) {
        case ResultCode::success: return "Success";
        case ResultCode::socket_creation: return "Failed to create socket";
        case ResultCode::version_mismatch: return "Network version mismatch";
        case ResultCode::transmission: return "Network transmission error";
        case ResultCode::receive_timeout: return "Network receive timeout";
        case ResultCode::command: return "Network command error";
        case ResultCode::pts: return "Network PTS error";
        case ResultCode::reply_too_long: return "Network reply too long (over 1024 bytes)";
        case ResultCode::usb_timeout: break;
    }
    return "USB device transmission timeout";
}

}  // namespace tavro
