"""Signatures and docstring bodies of everything the module exposes.

Each entry is (text signature, body lines); None means no body. Lines are
joined by single line feeds.
"""

from __future__ import annotations

from typing import Optional, Tuple


class LineMentioning:
    """Stands for a free-worded English line that must name a given word."""

    def __init__(self, word: str) -> None:
        self.word = word

    def __eq__(self, other: object) -> bool:
        return isinstance(other, str) and other.isascii() and self.word.lower() in other.lower()

    def __repr__(self) -> str:
        return f"<an English line mentioning {self.word!r}>"


DocEntry = Tuple[str, Optional[Tuple[object, ...]]]

CLIENT_METHODS: dict[str, DocEntry] = {
    "mouse_move": (
        "($self, x, y)",
        (
            "鼠标移动x,y个单位。一次性移动。无轨迹模拟，速度最快.",
            "自己写轨迹移动时使用此函数。",
            "返回值：0正常执行，其他值异常。",
            "Move the mouse relative to current position.",
            "x, y: relative movement",
        ),
    ),
    "mouse_left": (
        "($self, is_down)",
        (
            "鼠标左键控制",
            "isdown :0松开 ，1按下",
            "返回值：0正常执行，其他值异常。",
            "Set mouse left button state.",
        ),
    ),
    "mouse_right": (
        "($self, is_down)",
        (
            "鼠标右键控制",
            "isdown :0松开 ，1按下",
            "返回值：0正常执行，其他值异常。",
            "Set mouse right button state.",
        ),
    ),
    "mouse_middle": (
        "($self, is_down)",
        (
            "鼠标中键控制",
            "isdown :0松开 ，1按下",
            "返回值：0正常执行，其他值异常。",
            "Set mouse middle button state.",
        ),
    ),
    "mouse_side1": (
        "($self, is_down)",
        (
            "鼠标侧键1控制",
            "isdown :0松开 ，1按下",
            "返回值：0正常执行，其他值异常。",
            "Set mouse side button 1 (Back) state.",
        ),
    ),
    "mouse_side2": (
        "($self, is_down)",
        (
            "鼠标侧键2控制",
            "isdown :0松开 ，1按下",
            "返回值：0正常执行，其他值异常。",
            "Set mouse side button 2 (Forward) state.",
        ),
    ),
    "mouse_wheel": (
        "($self, wheel)",
        (
            "鼠标滚轮控制",
            "Scroll mouse wheel.",
        ),
    ),
    "mouse_all": (
        "($self, button, x, y, wheel)",
        (
            "鼠标全报告控制函数",
            "Control all mouse parameters at once.",
            LineMentioning("cmd_mouse_wheel"),
        ),
    ),
    "mouse_move_auto": (
        "($self, x, y, ms)",
        (
            "鼠标移动x,y个单位。模拟人为移动x,y个单位。不会出现键鼠异常的检测.",
            "没有写移动曲线的推荐用此函数。此函数不会出现跳跃现象，按照最小步进逼近",
            "目标点。耗时比tavroNet_mouse_move高。",
            "ms是设置移动需要多少毫秒.注意ms给的值不要太小，太小一样会出现键鼠数据异常。",
            "尽量像人操作。实际用时会比ms小。",
            "Move mouse with automatic duration control (firmware side).",
        ),
    ),
    "mouse_move_beizer": (
        "($self, x, y, ms, x1, y1, x2, y2)",
        (
            "二阶贝塞尔曲线控制",
            "x,y \t:目标点坐标",
            "ms\t\t:拟合此过程用时（单位ms）",
            "x1,y1\t:控制点p1点坐标",
            "x2,y2\t:控制点p2点坐标",
            "Move mouse using Bezier curve (firmware side).",
        ),
    ),
    "keydown": (
        "($self, vkey)",
        (
            "键盘按键按下",
            "vk_key: 键值",
            "Press a key (keydown).",
            "Handles modifier keys and normal keys with duplicate checking and queue management.",
        ),
    ),
    "keyup": (
        "($self, vkey)",
        (
            "键盘按键松开",
            "vk_key: 键值",
            "Release a key (keyup).",
            "Removes the key from the report and shifts subsequent keys to maintain a continuous queue.",
        ),
    ),
    "keypress": (
        "($self, vkey, ms)",
        (
            "单击指定按键",
            "ms: 持续时间(毫秒)",
            "Press and release a key with a delay.",
        ),
    ),
    "update_keyboard_state_down": ("($self, vkey)", None),
    "update_keyboard_state_up": ("($self, vkey)", None),
    "send_mask_command": ("($self, rand_val)", None),
    "mask_mouse_left": ("($self, enable)", None),
    "mask_mouse_right": ("($self, enable)", None),
    "mask_mouse_middle": ("($self, enable)", None),
    "mask_mouse_side1": ("($self, enable)", None),
    "mask_mouse_side2": ("($self, enable)", None),
    "mask_mouse_x": ("($self, enable)", None),
    "mask_mouse_y": ("($self, enable)", None),
    "mask_mouse_wheel": ("($self, enable)", None),
    "mask_keyboard": ("($self, vkey)", None),
    "unmask_keyboard": ("($self, vkey)", None),
    "unmask_all": ("($self)", None),
    "monitor": (
        "($self, port)",
        (
            "Enable/Disable monitoring of physical keyboard and mouse on the device.",
            "This function sends the command to the device to start/stop streaming data to the specified port.",
            "To receive the data, use `TavroMonitor::start(port, callback)`.",
            "",
            "port: UDP port to listen on. If 0, monitoring is disabled on the device.",
        ),
    ),
    "reboot": (
        "($self)",
        (
            "重启盒子",
            "Reboot the device.",
        ),
    ),
    "set_config": (
        "($self, ip_str, port)",
        (
            "设置配置信息 改IP与端口号",
            "Set IP configuration (IP and port).",
        ),
    ),
    "set_vid_pid": (
        "($self, vid, pid)",
        (
            "设置盒子device端的VIDPID",
            "Set device VID and PID.",
            "Note: Requires reboot to take effect.",
        ),
    ),
    "lcd_color": (
        "($self, rgb565)",
        (
            "将整个LCD屏幕用指定颜色填充",
            "Fill the LCD screen with a specific color (RGB565).",
        ),
    ),
    "lcd_picture_bottom": (
        "($self, buff)",
        (
            "在底部显示一张128x80的图片",
            "Display a 128x80 image at the bottom of the LCD.",
            "buff: Image data (128 * 80 * 2 bytes = 20480 bytes).",
        ),
    ),
    "lcd_picture": (
        "($self, buff)",
        (
            "整屏显示128x160图片",
            "Display a 128x160 image on the LCD.",
            "buff: Image data (128 * 160 * 2 bytes = 40960 bytes).",
        ),
    ),
    "trace_enable": (
        "($self, type_, value)",
        (
            "使能盒子的硬件修正功能",
            "Enable hardware curve correction.",
            "type_: 0: Bezier, 1: Missile tracking, 2: Bezier real-time, 3: RM-RT",
            "value: <=0 to disable, >0 to enable (recommended 16-50, max 100). Higher value = smoother but slower.",
        ),
    ),
    "enc_mouse_move": (
        "($self, x, y)",
        (
            "带加密功能的控制",
            "鼠标移动x,y个单位。一次性移动。无轨迹模拟，速度最快.",
            "自己写轨迹移动时使用此函数。",
            "返回值：0正常执行，其他值异常。",
            "此函数是带加密功能的，可以保证同一个移动指令网络数据包内容都不一样。无法通过网络发码抓捕来特征盒子。",
        ),
    ),
    "enc_mouse_left": (
        "($self, is_down)",
        (
            "鼠标左键控制 (加密)",
            "isdown :0松开 ，1按下",
            "返回值：0正常执行，其他值异常。",
        ),
    ),
    "enc_mouse_right": (
        "($self, is_down)",
        (
            "鼠标右键控制 (加密)",
            "isdown :0松开 ，1按下",
            "返回值：0正常执行，其他值异常。",
        ),
    ),
    "enc_mouse_middle": (
        "($self, is_down)",
        (
            "鼠标中键控制 (加密)",
            "isdown :0松开 ，1按下",
            "返回值：0正常执行，其他值异常。",
        ),
    ),
    "enc_mouse_side1": (
        "($self, is_down)",
        (
            "鼠标侧键1控制 (加密)",
            "isdown :0松开 ，1按下",
            "返回值：0正常执行，其他值异常。",
        ),
    ),
    "enc_mouse_side2": (
        "($self, is_down)",
        (
            "鼠标侧键2控制 (加密)",
            "isdown :0松开 ，1按下",
            "返回值：0正常执行，其他值异常。",
        ),
    ),
    "enc_mouse_wheel": (
        "($self, wheel)",
        (
            "鼠标滚轮控制 (加密)",
        ),
    ),
    "enc_mouse_all": (
        "($self, button, x, y, wheel)",
        (
            "鼠标全报告控制函数 (加密)",
        ),
    ),
    "enc_mouse_move_auto": (
        "($self, x, y, ms)",
        (
            "鼠标移动x,y个单位。模拟人为移动x,y个单位。不会出现键鼠异常的检测. (加密)",
            "没有写移动曲线的推荐用此函数。此函数不会出现跳跃现象，按照最小步进逼近",
            "目标点。耗时比tavroNet_mouse_move高。",
            "ms是设置移动需要多少毫秒.注意ms给的值不要太小，太小一样会出现键鼠数据异常。",
            "尽量像人操作。实际用时会比ms小。",
        ),
    ),
    "enc_mouse_move_beizer": (
        "($self, x, y, ms, x1, y1, x2, y2)",
        (
            "二阶贝塞尔曲线控制 (加密)",
            "x,y \t:目标点坐标",
            "ms\t\t:拟合此过程用时（单位ms）",
            "x1,y1\t:控制点p1点坐标",
            "x2,y2\t:控制点p2点坐标",
        ),
    ),
    "enc_keydown": (
        "($self, vkey)",
        (
            "键盘按键按下 (加密)",
        ),
    ),
    "enc_keyup": (
        "($self, vkey)",
        (
            "键盘按键松开 (加密)",
        ),
    ),
    "enc_keypress": (
        "($self, vkey, ms)",
        (
            "单击指定按键 (加密)",
        ),
    ),
}

MONITOR_METHODS: dict[str, DocEntry] = {
    "shutdown": ("($self)", None),
}

CLASSES: dict[str, Optional[DocEntry]] = {
    "TavroNetClient": ("(ip, port, mac)", None),
    "TavroNetMonitor": (
        "(port, callback)",
        ("Independent monitor class to receive and process physical keyboard/mouse events.",),
    ),
    "HardMouse": None,
    "HardKeyboard": None,
}

XXTEA_ENCRYPT: DocEntry = (
    "(data, key)",
    (
        "XXTEA encryption implementation.",
        LineMentioning("native"),
        "In Python, `data` should be a `bytearray` to allow in-place modification.",
    ),
)
