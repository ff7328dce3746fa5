#include "protocol/result.hpp"

namespace tavro {

std::string_view message_of(ResultCode code) {
    switch (code) {
        case ResultCode::success: return "Success";
        case ResultCode::socket_creation: return "Failed to create socket";
        case ResultCode::version_mismatch: return "Network version mismatch";
        case ResultCode::transmission: return "Network transmission error";
        case ResultCode::receive_timeout: return "Network receive timeout";
        case ResultCode::command: return "Network command error";
        case ResultCode::pts: return "Network PTS error";
        case ResultCode::usb_timeout: break;
    }
    return "USB device transmission timeout";
}

}  // namespace tavro
