// Docstrings, word for word as the box's users know them. For client methods
// these are the bodies: the signature line in front of each is assembled from
// the method table. The others are given whole, in the interpreter's
// signature-embedding form ("name(params)\n--\n\nbody").
#pragma once

namespace tavro::doc {

inline constexpr const char shutdown[] = "shutdown($self)\n--\n\n";
inline constexpr const char mouse_move[] =
    "鼠标移动x,y个单位。一次性移动。无轨迹模拟，速度最快.\n"
    "自己写轨迹移动时使用此函数。\n"
    "返回值：0正常执行，其他值异常。\n"
    "Move the mouse relative to current position.\n"
    "x, y: relative movement";
inline constexpr const char mouse_left[] =
    "鼠标左键控制\n"
    "isdown :0松开 ，1按下\n"
    "返回值：0正常执行，其他值异常。\n"
    "Set mouse left button state.";
inline constexpr const char mouse_right[] =
    "鼠标右键控制\n"
    "isdown :0松开 ，1按下\n"
    "返回值：0正常执行，其他值异常。\n"
    "Set mouse right button state.";
inline constexpr const char mouse_middle[] =
    "鼠标中键控制\n"
    "isdown :0松开 ，1按下\n"
    "返回值：0正常执行，其他值异常。\n"
    "Set mouse middle button state.";
inline constexpr const char mouse_side1[] =
    "鼠标侧键1控制\n"
    "isdown :0松开 ，1按下\n"
    "返回值：0正常执行，其他值异常。\n"
    "Set mouse side button 1 (Back) state.";
inline constexpr const char mouse_side2[] =
    "鼠标侧键2控制\n"
    "isdown :0松开 ，1按下\n"
    "返回值：0正常执行，其他值异常。\n"
    "Set mouse side button 2 (Forward) state.";
inline constexpr const char mouse_wheel[] =
    "鼠标滚轮控制\n"
    "Scroll mouse wheel.";
inline constexpr const char mouse_all[] =
    "鼠标全报告控制函数\n"
    "Control all mouse parameters at once.\n"
    "Note: the all-in-one report is sent with the wheel command code `cmd_mouse_wheel`.";
inline constexpr const char mouse_move_auto[] =
    "鼠标移动x,y个单位。模拟人为移动x,y个单位。不会出现键鼠异常的检测.\n"
    "没有写移动曲线的推荐用此函数。此函数不会出现跳跃现象，按照最小步进逼近\n"
    "目标点。耗时比tavroNet_mouse_move高。\n"
    "ms是设置移动需要多少毫秒.注意ms给的值不要太小，太小一样会出现键鼠数据异常。\n"
    "尽量像人操作。实际用时会比ms小。\n"
    "Move mouse with automatic duration control (firmware side).";
inline constexpr const char mouse_move_beizer[] =
    "二阶贝塞尔曲线控制\n"
    "x,y \t:目标点坐标\n"
    "ms\t\t:拟合此过程用时（单位ms）\n"
    "x1,y1\t:控制点p1点坐标\n"
    "x2,y2\t:控制点p2点坐标\n"
    "Move mouse using Bezier curve (firmware side).";
inline constexpr const char keydown[] =
    "键盘按键按下\n"
    "vk_key: 键值\n"
    "Press a key (keydown).\n"
    "Handles modifier keys and normal keys with duplicate checking and queue management.";
inline constexpr const char keyup[] =
    "键盘按键松开\n"
    "vk_key: 键值\n"
    "Release a key (keyup).\n"
    "Removes the key from the report and shifts subsequent keys to maintain a continuous queue.";
inline constexpr const char keypress[] =
    "单击指定按键\n"
    "ms: 持续时间(毫秒)\n"
    "Press and release a key with a delay.";
inline constexpr const char update_keyboard_state_down[] = "";
inline constexpr const char update_keyboard_state_up[] = "";
inline constexpr const char send_mask_command[] = "";
inline constexpr const char mask_mouse_left[] = "";
inline constexpr const char mask_mouse_right[] = "";
inline constexpr const char mask_mouse_middle[] = "";
inline constexpr const char mask_mouse_side1[] = "";
inline constexpr const char mask_mouse_side2[] = "";
inline constexpr const char mask_mouse_x[] = "";
inline constexpr const char mask_mouse_y[] = "";
inline constexpr const char mask_mouse_wheel[] = "";
inline constexpr const char mask_keyboard[] = "";
inline constexpr const char unmask_keyboard[] = "";
inline constexpr const char unmask_all[] = "";
inline constexpr const char monitor[] =
    "Enable/Disable monitoring of physical keyboard and mouse on the device.\n"
    "This function sends the command to the device to start/stop streaming data to the specified port.\n"
    "To receive the data, use `TavroMonitor::start(port, callback)`.\n"
    "\n"
    "port: UDP port to listen on. If 0, monitoring is disabled on the device.";
inline constexpr const char reboot[] =
    "重启盒子\n"
    "Reboot the device.";
inline constexpr const char set_config[] =
    "设置配置信息 改IP与端口号\n"
    "Set IP configuration (IP and port).";
inline constexpr const char set_vid_pid[] =
    "设置盒子device端的VIDPID\n"
    "Set device VID and PID.\n"
    "Note: Requires reboot to take effect.";
inline constexpr const char lcd_color[] =
    "将整个LCD屏幕用指定颜色填充\n"
    "Fill the LCD screen with a specific color (RGB565).";
inline constexpr const char lcd_picture_bottom[] =
    "在底部显示一张128x80的图片\n"
    "Display a 128x80 image at the bottom of the LCD.\n"
    "buff: Image data (128 * 80 * 2 bytes = 20480 bytes).";
inline constexpr const char lcd_picture[] =
    "整屏显示128x160图片\n"
    "Display a 128x160 image on the LCD.\n"
    "buff: Image data (128 * 160 * 2 bytes = 40960 bytes).";
inline constexpr const char trace_enable[] =
    "使能盒子的硬件修正功能\n"
    "Enable hardware curve correction.\n"
    "type_: 0: Bezier, 1: Missile tracking, 2: Bezier real-time, 3: RM-RT\n"
    "value: <=0 to disable, >0 to enable (recommended 16-50, max 100). Higher value = smoother but slower.";
inline constexpr const char enc_mouse_move[] =
    "带加密功能的控制\n"
    "鼠标移动x,y个单位。一次性移动。无轨迹模拟，速度最快.\n"
    "自己写轨迹移动时使用此函数。\n"
    "返回值：0正常执行，其他值异常。\n"
    "此函数是带加密功能的，可以保证同一个移动指令网络数据包内容都不一样。无法通过网络发码抓捕来特征盒子。";
inline constexpr const char enc_mouse_left[] =
    "鼠标左键控制 (加密)\n"
    "isdown :0松开 ，1按下\n"
    "返回值：0正常执行，其他值异常。";
inline constexpr const char enc_mouse_right[] =
    "鼠标右键控制 (加密)\n"
    "isdown :0松开 ，1按下\n"
    "返回值：0正常执行，其他值异常。";
inline constexpr const char enc_mouse_middle[] =
    "鼠标中键控制 (加密)\n"
    "isdown :0松开 ，1按下\n"
    "返回值：0正常执行，其他值异常。";
inline constexpr const char enc_mouse_side1[] =
    "鼠标侧键1控制 (加密)\n"
    "isdown :0松开 ，1按下\n"
    "返回值：0正常执行，其他值异常。";
inline constexpr const char enc_mouse_side2[] =
    "鼠标侧键2控制 (加密)\n"
    "isdown :0松开 ，1按下\n"
    "返回值：0正常执行，其他值异常。";
inline constexpr const char enc_mouse_wheel[] =
    "鼠标滚轮控制 (加密)";
inline constexpr const char enc_mouse_all[] =
    "鼠标全报告控制函数 (加密)";
inline constexpr const char enc_mouse_move_auto[] =
    "鼠标移动x,y个单位。模拟人为移动x,y个单位。不会出现键鼠异常的检测. (加密)\n"
    "没有写移动曲线的推荐用此函数。此函数不会出现跳跃现象，按照最小步进逼近\n"
    "目标点。耗时比tavroNet_mouse_move高。\n"
    "ms是设置移动需要多少毫秒.注意ms给的值不要太小，太小一样会出现键鼠数据异常。\n"
    "尽量像人操作。实际用时会比ms小。";
inline constexpr const char enc_mouse_move_beizer[] =
    "二阶贝塞尔曲线控制 (加密)\n"
    "x,y \t:目标点坐标\n"
    "ms\t\t:拟合此过程用时（单位ms）\n"
    "x1,y1\t:控制点p1点坐标\n"
    "x2,y2\t:控制点p2点坐标";
inline constexpr const char enc_keydown[] =
    "键盘按键按下 (加密)";
inline constexpr const char enc_keyup[] =
    "键盘按键松开 (加密)";
inline constexpr const char enc_keypress[] =
    "单击指定按键 (加密)";

// Class docstrings carry their constructor's signature in the same form.
inline constexpr const char client_class[] = "TavroNetClient(ip, port, mac)\n--\n\n";
inline constexpr const char monitor_class[] =
    "TavroNetMonitor(port, callback)\n--\n\n"
    "Independent monitor class to receive and process physical keyboard/mouse events.";
inline constexpr const char xxtea_encrypt[] =
    "xxtea_encrypt(data, key)\n--\n\n"
    "XXTEA encryption implementation.\n"
    "Native callers can call the routine directly on plain byte slices.\n"
    "In Python, `data` should be a `bytearray` to allow in-place modification.";

}  // namespace tavro::doc
