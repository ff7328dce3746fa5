"""Types of the tavro_net extension: a client for a network-attached USB
input-emulation box, a monitor of its physical-input stream, the records that
monitor delivers, the XXTEA routine and the USB HID key codes."""

from typing import Callable, Final, SupportsIndex, final

__all__ = [
    "TavroNetClient",
    "TavroNetMonitor",
    "HardMouse",
    "HardKeyboard",
    "xxtea_encrypt",
    "KEY_A",
    "KEY_B",
    "KEY_C",
    "KEY_D",
    "KEY_E",
    "KEY_F",
    "KEY_G",
    "KEY_H",
    "KEY_I",
    "KEY_J",
    "KEY_K",
    "KEY_L",
    "KEY_M",
    "KEY_N",
    "KEY_O",
    "KEY_P",
    "KEY_Q",
    "KEY_R",
    "KEY_S",
    "KEY_T",
    "KEY_U",
    "KEY_V",
    "KEY_W",
    "KEY_X",
    "KEY_Y",
    "KEY_Z",
    "KEY_1",
    "KEY_2",
    "KEY_3",
    "KEY_4",
    "KEY_5",
    "KEY_6",
    "KEY_7",
    "KEY_8",
    "KEY_9",
    "KEY_0",
    "KEY_ENTER",
    "KEY_ESCAPE",
    "KEY_BACKSPACE",
    "KEY_TAB",
    "KEY_SPACEBAR",
    "KEY_CAPS_LOCK",
    "KEY_F1",
    "KEY_F2",
    "KEY_F3",
    "KEY_F4",
    "KEY_F5",
    "KEY_F6",
    "KEY_F7",
    "KEY_F8",
    "KEY_F9",
    "KEY_F10",
    "KEY_F11",
    "KEY_F12",
    "KEY_LEFTCONTROL",
    "KEY_LEFTSHIFT",
    "KEY_LEFTALT",
    "KEY_LEFT_GUI",
    "KEY_RIGHTCONTROL",
    "KEY_RIGHTSHIFT",
    "KEY_RIGHTALT",
    "KEY_RIGHT_GUI",
    "KEY_NONE",
    "KEY_ERRORROLLOVER",
    "KEY_POSTFAIL",
    "KEY_ERRORUNDEFINED",
    "KEY_1_EXCLAMATION_MARK",
    "KEY_2_AT",
    "KEY_3_NUMBER_SIGN",
    "KEY_4_DOLLAR",
    "KEY_5_PERCENT",
    "KEY_6_CARET",
    "KEY_7_AMPERSAND",
    "KEY_8_ASTERISK",
    "KEY_9_OPARENTHESIS",
    "KEY_0_CPARENTHESIS",
    "KEY_MINUS_UNDERSCORE",
    "KEY_EQUAL_PLUS",
    "KEY_OBRACKET_AND_OBRACE",
    "KEY_CBRACKET_AND_CBRACE",
    "KEY_BACKSLASH_VERTICAL_BAR",
    "KEY_NONUS_NUMBER_SIGN_TILDE",
    "KEY_SEMICOLON_COLON",
    "KEY_SINGLE_AND_DOUBLE_QUOTE",
    "KEY_GRAVE_ACCENT_AND_TILDE",
    "KEY_COMMA_AND_LESS",
    "KEY_DOT_GREATER",
    "KEY_SLASH_QUESTION",
    "KEY_PRINTSCREEN",
    "KEY_SCROLL_LOCK",
    "KEY_PAUSE",
    "KEY_INSERT",
    "KEY_HOME",
    "KEY_PAGEUP",
    "KEY_DELETE",
    "KEY_END1",
    "KEY_PAGEDOWN",
    "KEY_RIGHTARROW",
    "KEY_LEFTARROW",
    "KEY_DOWNARROW",
    "KEY_UPARROW",
    "KEY_KEYPAD_NUM_LOCK_AND_CLEAR",
    "KEY_KEYPAD_SLASH",
    "KEY_KEYPAD_ASTERIKS",
    "KEY_KEYPAD_MINUS",
    "KEY_KEYPAD_PLUS",
    "KEY_KEYPAD_ENTER",
    "KEY_KEYPAD_1_END",
    "KEY_KEYPAD_2_DOWN_ARROW",
    "KEY_KEYPAD_3_PAGEDN",
    "KEY_KEYPAD_4_LEFT_ARROW",
    "KEY_KEYPAD_5",
    "KEY_KEYPAD_6_RIGHT_ARROW",
    "KEY_KEYPAD_7_HOME",
    "KEY_KEYPAD_8_UP_ARROW",
    "KEY_KEYPAD_9_PAGEUP",
    "KEY_KEYPAD_0_INSERT",
    "KEY_KEYPAD_DECIMAL_SEPARATOR_DELETE",
    "KEY_NONUS_BACK_SLASH_VERTICAL_BAR",
    "KEY_APPLICATION",
    "KEY_POWER",
    "KEY_KEYPAD_EQUAL",
    "KEY_F13",
    "KEY_F14",
    "KEY_F15",
    "KEY_F16",
    "KEY_F17",
    "KEY_F18",
    "KEY_F19",
    "KEY_F20",
    "KEY_F21",
    "KEY_F22",
    "KEY_F23",
    "KEY_F24",
    "KEY_EXECUTE",
    "KEY_HELP",
    "KEY_MENU",
    "KEY_SELECT",
    "KEY_STOP",
    "KEY_AGAIN",
    "KEY_UNDO",
    "KEY_CUT",
    "KEY_COPY",
    "KEY_PASTE",
    "KEY_FIND",
    "KEY_MUTE",
    "KEY_VOLUME_UP",
    "KEY_VOLUME_DOWN",
    "KEY_LOCKING_CAPS_LOCK",
    "KEY_LOCKING_NUM_LOCK",
    "KEY_LOCKING_SCROLL_LOCK",
    "KEY_KEYPAD_COMMA",
    "KEY_KEYPAD_EQUAL_SIGN",
    "KEY_INTERNATIONAL1",
    "KEY_INTERNATIONAL2",
    "KEY_INTERNATIONAL3",
    "KEY_INTERNATIONAL4",
    "KEY_INTERNATIONAL5",
    "KEY_INTERNATIONAL6",
    "KEY_INTERNATIONAL7",
    "KEY_INTERNATIONAL8",
    "KEY_INTERNATIONAL9",
    "KEY_LANG1",
    "KEY_LANG2",
    "KEY_LANG3",
    "KEY_LANG4",
    "KEY_LANG5",
    "KEY_LANG6",
    "KEY_LANG7",
    "KEY_LANG8",
    "KEY_LANG9",
    "KEY_ALTERNATE_ERASE",
    "KEY_SYSREQ",
    "KEY_CANCEL",
    "KEY_CLEAR",
    "KEY_PRIOR",
    "KEY_RETURN",
    "KEY_SEPARATOR",
    "KEY_OUT",
    "KEY_OPER",
    "KEY_CLEAR_AGAIN",
    "KEY_CRSEL",
    "KEY_EXSEL",
    "KEY_KEYPAD_00",
    "KEY_KEYPAD_000",
    "KEY_THOUSANDS_SEPARATOR",
    "KEY_DECIMAL_SEPARATOR",
    "KEY_CURRENCY_UNIT",
    "KEY_CURRENCY_SUB_UNIT",
    "KEY_KEYPAD_OPARENTHESIS",
    "KEY_KEYPAD_CPARENTHESIS",
    "KEY_KEYPAD_OBRACE",
    "KEY_KEYPAD_CBRACE",
    "KEY_KEYPAD_TAB",
    "KEY_KEYPAD_BACKSPACE",
    "KEY_KEYPAD_A",
    "KEY_KEYPAD_B",
    "KEY_KEYPAD_C",
    "KEY_KEYPAD_D",
    "KEY_KEYPAD_E",
    "KEY_KEYPAD_F",
    "KEY_KEYPAD_XOR",
    "KEY_KEYPAD_CARET",
    "KEY_KEYPAD_PERCENT",
    "KEY_KEYPAD_LESS",
    "KEY_KEYPAD_GREATER",
    "KEY_KEYPAD_AMPERSAND",
    "KEY_KEYPAD_LOGICAL_AND",
    "KEY_KEYPAD_VERTICAL_BAR",
    "KEY_KEYPAD_LOGIACL_OR",
    "KEY_KEYPAD_COLON",
    "KEY_KEYPAD_NUMBER_SIGN",
    "KEY_KEYPAD_SPACE",
    "KEY_KEYPAD_AT",
    "KEY_KEYPAD_EXCLAMATION_MARK",
    "KEY_KEYPAD_MEMORY_STORE",
    "KEY_KEYPAD_MEMORY_RECALL",
    "KEY_KEYPAD_MEMORY_CLEAR",
    "KEY_KEYPAD_MEMORY_ADD",
    "KEY_KEYPAD_MEMORY_SUBTRACT",
    "KEY_KEYPAD_MEMORY_MULTIPLY",
    "KEY_KEYPAD_MEMORY_DIVIDE",
    "KEY_KEYPAD_PLUSMINUS",
    "KEY_KEYPAD_CLEAR",
    "KEY_KEYPAD_CLEAR_ENTRY",
    "KEY_KEYPAD_BINARY",
    "KEY_KEYPAD_OCTAL",
    "KEY_KEYPAD_DECIMAL",
    "KEY_KEYPAD_HEXADECIMAL",
]

# Integer parameters take an int or anything with __index__ (a numpy integer,
# for instance); the extension narrows them to their C width and raises
# OverflowError outside it. Every command returns None and raises RuntimeError
# with the box's result message when its exchange fails.

@final
class TavroNetClient:
    """Connect to the box at `ip`:`port` as the client whose hexadecimal identifier is `mac`.

    `mac` is the box's identifier in hexadecimal: 1 to 8 digits, which may be split into groups by `-` or `:`
    (`12345678`, `1234-5678`, `12:34:56:78`). A box usually shows it on its display when it starts, with its
    address and command port. Text in any other form is not refused: it is read as identifier 0, which a box
    with another identifier does not answer, so the handshake usually times out. `tavro.Session` refuses such
    text before it opens a socket.
    """

    def __new__(cls, ip: str, port: SupportsIndex, mac: str) -> TavroNetClient: ...
    # mouse
    def mouse_move(self, x: SupportsIndex, y: SupportsIndex) -> None:
        """Move the mouse relative to current position."""
    def mouse_left(self, is_down: bool) -> None:
        """Set mouse left button state."""
    def mouse_right(self, is_down: bool) -> None:
        """Set mouse right button state."""
    def mouse_middle(self, is_down: bool) -> None:
        """Set mouse middle button state."""
    def mouse_side1(self, is_down: bool) -> None:
        """Set mouse side button 1 (Back) state."""
    def mouse_side2(self, is_down: bool) -> None:
        """Set mouse side button 2 (Forward) state."""
    def mouse_wheel(self, wheel: SupportsIndex) -> None:
        """Scroll mouse wheel."""
    def mouse_all(self, button: SupportsIndex, x: SupportsIndex, y: SupportsIndex, wheel: SupportsIndex) -> None:
        """Control all mouse parameters at once."""
    # motion carried out by the box
    def mouse_move_auto(self, x: SupportsIndex, y: SupportsIndex, ms: SupportsIndex) -> None:
        """Move mouse with automatic duration control (firmware side)."""
    def mouse_move_beizer(
        self,
        x: SupportsIndex,
        y: SupportsIndex,
        ms: SupportsIndex,
        x1: SupportsIndex,
        y1: SupportsIndex,
        x2: SupportsIndex,
        y2: SupportsIndex,
    ) -> None:
        """Move mouse using Bezier curve (firmware side)."""
    # keyboard
    def keydown(self, vkey: SupportsIndex) -> None:
        """Press a key (keydown)."""
    def keyup(self, vkey: SupportsIndex) -> None:
        """Release a key (keyup)."""
    def keypress(self, vkey: SupportsIndex, ms: SupportsIndex) -> None:
        """Press and release a key with a delay."""
    def update_keyboard_state_down(self, vkey: SupportsIndex) -> None:
        """Add a key to the held-key report without sending it."""
    def update_keyboard_state_up(self, vkey: SupportsIndex) -> None:
        """Remove a key from the held-key report without sending it."""
    # masking of physical input
    def send_mask_command(self, rand_val: SupportsIndex) -> None:
        """Send `rand_val` as the raw mask word; the stored mouse mask stays as it was."""
    def mask_mouse_left(self, enable: bool) -> None:
        """Hold back (or release) the physical left button."""
    def mask_mouse_right(self, enable: bool) -> None:
        """Hold back (or release) the physical right button."""
    def mask_mouse_middle(self, enable: bool) -> None:
        """Hold back (or release) the physical middle button."""
    def mask_mouse_side1(self, enable: bool) -> None:
        """Hold back (or release) the physical side button 1."""
    def mask_mouse_side2(self, enable: bool) -> None:
        """Hold back (or release) the physical side button 2."""
    def mask_mouse_x(self, enable: bool) -> None:
        """Hold back (or release) physical movement along x."""
    def mask_mouse_y(self, enable: bool) -> None:
        """Hold back (or release) physical movement along y."""
    def mask_mouse_wheel(self, enable: bool) -> None:
        """Hold back (or release) the physical wheel."""
    def mask_keyboard(self, vkey: SupportsIndex) -> None:
        """Hold back one physical key."""
    def unmask_keyboard(self, vkey: SupportsIndex) -> None:
        """Release one held-back physical key."""
    def unmask_all(self) -> None:
        """Release every held-back physical input."""
    # settings and display
    def monitor(self, port: SupportsIndex) -> None:
        """Enable/Disable monitoring of physical keyboard and mouse on the device."""
    def reboot(self) -> None:
        """Reboot the device."""
    def set_config(self, ip_str: str, port: SupportsIndex) -> None:
        """Set IP configuration (IP and port)."""
    def set_vid_pid(self, vid: SupportsIndex, pid: SupportsIndex) -> None:
        """Set device VID and PID."""
    def lcd_color(self, rgb565: SupportsIndex) -> None:
        """Fill the LCD screen with a specific color (RGB565).

        The display is 128 pixels wide and 160 tall. `lcd_picture` takes its pixels row by row from the top
        row down, each row from left to right, two bytes per pixel: an RGB565 word (red in bits 15 to 11,
        green in bits 10 to 5, blue in bits 4 to 0) with its low byte first, the order `lcd_color` sends its
        colour in. That is 256 bytes a row, 40960 in all; `lcd_picture_bottom` takes rows 80 to 159 the same
        way, 20480 bytes. A shorter buffer raises `RuntimeError` "Network command error" and sends nothing;
        bytes past the end are ignored. Bytes in another order are sent as they are and show the wrong
        colours: `tavro.to_rgb565` makes the right bytes from a picture file or a Pillow image.
        """
    def lcd_picture_bottom(self, buff: bytes) -> None:
        """Display a 128x80 image at the bottom of the LCD.

        The display is 128 pixels wide and 160 tall. `lcd_picture` takes its pixels row by row from the top
        row down, each row from left to right, two bytes per pixel: an RGB565 word (red in bits 15 to 11,
        green in bits 10 to 5, blue in bits 4 to 0) with its low byte first, the order `lcd_color` sends its
        colour in. That is 256 bytes a row, 40960 in all; `lcd_picture_bottom` takes rows 80 to 159 the same
        way, 20480 bytes. A shorter buffer raises `RuntimeError` "Network command error" and sends nothing;
        bytes past the end are ignored. Bytes in another order are sent as they are and show the wrong
        colours: `tavro.to_rgb565` makes the right bytes from a picture file or a Pillow image.
        """
    def lcd_picture(self, buff: bytes) -> None:
        """Display a 128x160 image on the LCD.

        The display is 128 pixels wide and 160 tall. `lcd_picture` takes its pixels row by row from the top
        row down, each row from left to right, two bytes per pixel: an RGB565 word (red in bits 15 to 11,
        green in bits 10 to 5, blue in bits 4 to 0) with its low byte first, the order `lcd_color` sends its
        colour in. That is 256 bytes a row, 40960 in all; `lcd_picture_bottom` takes rows 80 to 159 the same
        way, 20480 bytes. A shorter buffer raises `RuntimeError` "Network command error" and sends nothing;
        bytes past the end are ignored. Bytes in another order are sent as they are and show the wrong
        colours: `tavro.to_rgb565` makes the right bytes from a picture file or a Pillow image.
        """
    def trace_enable(self, type_: SupportsIndex, value: SupportsIndex) -> None:
        """Enable hardware curve correction."""
    # enciphered twins
    def enc_mouse_move(self, x: SupportsIndex, y: SupportsIndex) -> None:
        """Move the mouse relative to current position. Sent as an enciphered block (twin of `mouse_move`)."""
    def enc_mouse_left(self, is_down: bool) -> None:
        """Set mouse left button state. Sent as an enciphered block (twin of `mouse_left`)."""
    def enc_mouse_right(self, is_down: bool) -> None:
        """Set mouse right button state. Sent as an enciphered block (twin of `mouse_right`)."""
    def enc_mouse_middle(self, is_down: bool) -> None:
        """Set mouse middle button state. Sent as an enciphered block (twin of `mouse_middle`)."""
    def enc_mouse_side1(self, is_down: bool) -> None:
        """Set mouse side button 1 (Back) state. Sent as an enciphered block (twin of `mouse_side1`)."""
    def enc_mouse_side2(self, is_down: bool) -> None:
        """Set mouse side button 2 (Forward) state. Sent as an enciphered block (twin of `mouse_side2`)."""
    def enc_mouse_wheel(self, wheel: SupportsIndex) -> None:
        """Scroll mouse wheel. Sent as an enciphered block (twin of `mouse_wheel`)."""
    def enc_mouse_all(self, button: SupportsIndex, x: SupportsIndex, y: SupportsIndex, wheel: SupportsIndex) -> None:
        """Control all mouse parameters at once. Sent as an enciphered block (twin of `mouse_all`)."""
    def enc_mouse_move_auto(self, x: SupportsIndex, y: SupportsIndex, ms: SupportsIndex) -> None:
        """Move mouse with automatic duration control (firmware side). Sent as an enciphered block (twin of
        `mouse_move_auto`).
        """
    def enc_mouse_move_beizer(
        self,
        x: SupportsIndex,
        y: SupportsIndex,
        ms: SupportsIndex,
        x1: SupportsIndex,
        y1: SupportsIndex,
        x2: SupportsIndex,
        y2: SupportsIndex,
    ) -> None:
        """Move mouse using Bezier curve (firmware side). Sent as an enciphered block (twin of
        `mouse_move_beizer`).
        """
    def enc_keydown(self, vkey: SupportsIndex) -> None:
        """Press a key (keydown). Sent as an enciphered block (twin of `keydown`)."""
    def enc_keyup(self, vkey: SupportsIndex) -> None:
        """Release a key (keyup). Sent as an enciphered block (twin of `keyup`)."""
    def enc_keypress(self, vkey: SupportsIndex, ms: SupportsIndex) -> None:
        """Press and release a key with a delay. Sent as an enciphered block (twin of `keypress`)."""

@final
class TavroNetMonitor:
    """Independent monitor class to receive and process physical keyboard/mouse events."""

    def __new__(cls, port: SupportsIndex, callback: Callable[[HardMouse, HardKeyboard], object]) -> TavroNetMonitor: ...
    def shutdown(self) -> None:
        """Stop receiving and free the port, then wait for a callback under way (not from inside a callback); a second call does nothing."""

# The two records are made only by a monitor's listener: calling either class
# raises TypeError.

@final
class HardMouse:
    """One physical mouse report, as delivered to a monitor's callback; read-only."""

    @property
    def buttons(self) -> int:
        """The report's button byte as the box sent it, 0 to 255."""
    @property
    def x(self) -> int:
        """Relative movement along x, -32768 to 32767."""
    @property
    def y(self) -> int:
        """Relative movement along y, -32768 to 32767."""
    @property
    def wheel(self) -> int:
        """Wheel movement, -32768 to 32767."""

@final
class HardKeyboard:
    """One physical keyboard report, as delivered to a monitor's callback; read-only."""

    @property
    def buttons(self) -> int:
        """The report's button byte as the box sent it, 0 to 255."""
    @property
    def data(self) -> list[int]:
        """The ten key bytes, as a new list of ints on every read."""

def xxtea_encrypt(data: bytearray, key: bytes) -> None:
    """XXTEA encryption implementation."""

# USB HID usage IDs of the Keyboard/Keypad page.
KEY_A: Final = 0x04
KEY_B: Final = 0x05
KEY_C: Final = 0x06
KEY_D: Final = 0x07
KEY_E: Final = 0x08
KEY_F: Final = 0x09
KEY_G: Final = 0x0A
KEY_H: Final = 0x0B
KEY_I: Final = 0x0C
KEY_J: Final = 0x0D
KEY_K: Final = 0x0E
KEY_L: Final = 0x0F
KEY_M: Final = 0x10
KEY_N: Final = 0x11
KEY_O: Final = 0x12
KEY_P: Final = 0x13
KEY_Q: Final = 0x14
KEY_R: Final = 0x15
KEY_S: Final = 0x16
KEY_T: Final = 0x17
KEY_U: Final = 0x18
KEY_V: Final = 0x19
KEY_W: Final = 0x1A
KEY_X: Final = 0x1B
KEY_Y: Final = 0x1C
KEY_Z: Final = 0x1D
KEY_1: Final = 0x1E
KEY_2: Final = 0x1F
KEY_3: Final = 0x20
KEY_4: Final = 0x21
KEY_5: Final = 0x22
KEY_6: Final = 0x23
KEY_7: Final = 0x24
KEY_8: Final = 0x25
KEY_9: Final = 0x26
KEY_0: Final = 0x27
KEY_ENTER: Final = 0x28
KEY_ESCAPE: Final = 0x29
KEY_BACKSPACE: Final = 0x2A
KEY_TAB: Final = 0x2B
KEY_SPACEBAR: Final = 0x2C
KEY_CAPS_LOCK: Final = 0x39
KEY_F1: Final = 0x3A
KEY_F2: Final = 0x3B
KEY_F3: Final = 0x3C
KEY_F4: Final = 0x3D
KEY_F5: Final = 0x3E
KEY_F6: Final = 0x3F
KEY_F7: Final = 0x40
KEY_F8: Final = 0x41
KEY_F9: Final = 0x42
KEY_F10: Final = 0x43
KEY_F11: Final = 0x44
KEY_F12: Final = 0x45
KEY_LEFTCONTROL: Final = 0xE0
KEY_LEFTSHIFT: Final = 0xE1
KEY_LEFTALT: Final = 0xE2
KEY_LEFT_GUI: Final = 0xE3
KEY_RIGHTCONTROL: Final = 0xE4
KEY_RIGHTSHIFT: Final = 0xE5
KEY_RIGHTALT: Final = 0xE6
KEY_RIGHT_GUI: Final = 0xE7
KEY_NONE: Final = 0x00
KEY_ERRORROLLOVER: Final = 0x01
KEY_POSTFAIL: Final = 0x02
KEY_ERRORUNDEFINED: Final = 0x03
KEY_1_EXCLAMATION_MARK: Final = 0x1E
KEY_2_AT: Final = 0x1F
KEY_3_NUMBER_SIGN: Final = 0x20
KEY_4_DOLLAR: Final = 0x21
KEY_5_PERCENT: Final = 0x22
KEY_6_CARET: Final = 0x23
KEY_7_AMPERSAND: Final = 0x24
KEY_8_ASTERISK: Final = 0x25
KEY_9_OPARENTHESIS: Final = 0x26
KEY_0_CPARENTHESIS: Final = 0x27
KEY_MINUS_UNDERSCORE: Final = 0x2D
KEY_EQUAL_PLUS: Final = 0x2E
KEY_OBRACKET_AND_OBRACE: Final = 0x2F
KEY_CBRACKET_AND_CBRACE: Final = 0x30
KEY_BACKSLASH_VERTICAL_BAR: Final = 0x31
KEY_NONUS_NUMBER_SIGN_TILDE: Final = 0x32
KEY_SEMICOLON_COLON: Final = 0x33
KEY_SINGLE_AND_DOUBLE_QUOTE: Final = 0x34
KEY_GRAVE_ACCENT_AND_TILDE: Final = 0x35
KEY_COMMA_AND_LESS: Final = 0x36
KEY_DOT_GREATER: Final = 0x37
KEY_SLASH_QUESTION: Final = 0x38
KEY_PRINTSCREEN: Final = 0x46
KEY_SCROLL_LOCK: Final = 0x47
KEY_PAUSE: Final = 0x48
KEY_INSERT: Final = 0x49
KEY_HOME: Final = 0x4A
KEY_PAGEUP: Final = 0x4B
KEY_DELETE: Final = 0x4C
KEY_END1: Final = 0x4D
KEY_PAGEDOWN: Final = 0x4E
KEY_RIGHTARROW: Final = 0x4F
KEY_LEFTARROW: Final = 0x50
KEY_DOWNARROW: Final = 0x51
KEY_UPARROW: Final = 0x52
KEY_KEYPAD_NUM_LOCK_AND_CLEAR: Final = 0x53
KEY_KEYPAD_SLASH: Final = 0x54
KEY_KEYPAD_ASTERIKS: Final = 0x55
KEY_KEYPAD_MINUS: Final = 0x56
KEY_KEYPAD_PLUS: Final = 0x57
KEY_KEYPAD_ENTER: Final = 0x58
KEY_KEYPAD_1_END: Final = 0x59
KEY_KEYPAD_2_DOWN_ARROW: Final = 0x5A
KEY_KEYPAD_3_PAGEDN: Final = 0x5B
KEY_KEYPAD_4_LEFT_ARROW: Final = 0x5C
KEY_KEYPAD_5: Final = 0x5D
KEY_KEYPAD_6_RIGHT_ARROW: Final = 0x5E
KEY_KEYPAD_7_HOME: Final = 0x5F
KEY_KEYPAD_8_UP_ARROW: Final = 0x60
KEY_KEYPAD_9_PAGEUP: Final = 0x61
KEY_KEYPAD_0_INSERT: Final = 0x62
KEY_KEYPAD_DECIMAL_SEPARATOR_DELETE: Final = 0x63
KEY_NONUS_BACK_SLASH_VERTICAL_BAR: Final = 0x64
KEY_APPLICATION: Final = 0x65
KEY_POWER: Final = 0x66
KEY_KEYPAD_EQUAL: Final = 0x67
KEY_F13: Final = 0x68
KEY_F14: Final = 0x69
KEY_F15: Final = 0x6A
KEY_F16: Final = 0x6B
KEY_F17: Final = 0x6C
KEY_F18: Final = 0x6D
KEY_F19: Final = 0x6E
KEY_F20: Final = 0x6F
KEY_F21: Final = 0x70
KEY_F22: Final = 0x71
KEY_F23: Final = 0x72
KEY_F24: Final = 0x73
KEY_EXECUTE: Final = 0x74
KEY_HELP: Final = 0x75
KEY_MENU: Final = 0x76
KEY_SELECT: Final = 0x77
KEY_STOP: Final = 0x78
KEY_AGAIN: Final = 0x79
KEY_UNDO: Final = 0x7A
KEY_CUT: Final = 0x7B
KEY_COPY: Final = 0x7C
KEY_PASTE: Final = 0x7D
KEY_FIND: Final = 0x7E
KEY_MUTE: Final = 0x7F
KEY_VOLUME_UP: Final = 0x80
KEY_VOLUME_DOWN: Final = 0x81
KEY_LOCKING_CAPS_LOCK: Final = 0x82
KEY_LOCKING_NUM_LOCK: Final = 0x83
KEY_LOCKING_SCROLL_LOCK: Final = 0x84
KEY_KEYPAD_COMMA: Final = 0x85
KEY_KEYPAD_EQUAL_SIGN: Final = 0x86
KEY_INTERNATIONAL1: Final = 0x87
KEY_INTERNATIONAL2: Final = 0x88
KEY_INTERNATIONAL3: Final = 0x89
KEY_INTERNATIONAL4: Final = 0x8A
KEY_INTERNATIONAL5: Final = 0x8B
KEY_INTERNATIONAL6: Final = 0x8C
KEY_INTERNATIONAL7: Final = 0x8D
KEY_INTERNATIONAL8: Final = 0x8E
KEY_INTERNATIONAL9: Final = 0x8F
KEY_LANG1: Final = 0x90
KEY_LANG2: Final = 0x91
KEY_LANG3: Final = 0x92
KEY_LANG4: Final = 0x93
KEY_LANG5: Final = 0x94
KEY_LANG6: Final = 0x95
KEY_LANG7: Final = 0x96
KEY_LANG8: Final = 0x97
KEY_LANG9: Final = 0x98
KEY_ALTERNATE_ERASE: Final = 0x99
KEY_SYSREQ: Final = 0x9A
KEY_CANCEL: Final = 0x9B
KEY_CLEAR: Final = 0x9C
KEY_PRIOR: Final = 0x9D
KEY_RETURN: Final = 0x9E
KEY_SEPARATOR: Final = 0x9F
KEY_OUT: Final = 0xA0
KEY_OPER: Final = 0xA1
KEY_CLEAR_AGAIN: Final = 0xA2
KEY_CRSEL: Final = 0xA3
KEY_EXSEL: Final = 0xA4
KEY_KEYPAD_00: Final = 0xB0
KEY_KEYPAD_000: Final = 0xB1
KEY_THOUSANDS_SEPARATOR: Final = 0xB2
KEY_DECIMAL_SEPARATOR: Final = 0xB3
KEY_CURRENCY_UNIT: Final = 0xB4
KEY_CURRENCY_SUB_UNIT: Final = 0xB5
KEY_KEYPAD_OPARENTHESIS: Final = 0xB6
KEY_KEYPAD_CPARENTHESIS: Final = 0xB7
KEY_KEYPAD_OBRACE: Final = 0xB8
KEY_KEYPAD_CBRACE: Final = 0xB9
KEY_KEYPAD_TAB: Final = 0xBA
KEY_KEYPAD_BACKSPACE: Final = 0xBB
KEY_KEYPAD_A: Final = 0xBC
KEY_KEYPAD_B: Final = 0xBD
KEY_KEYPAD_C: Final = 0xBE
KEY_KEYPAD_D: Final = 0xBF
KEY_KEYPAD_E: Final = 0xC0
KEY_KEYPAD_F: Final = 0xC1
KEY_KEYPAD_XOR: Final = 0xC2
KEY_KEYPAD_CARET: Final = 0xC3
KEY_KEYPAD_PERCENT: Final = 0xC4
KEY_KEYPAD_LESS: Final = 0xC5
KEY_KEYPAD_GREATER: Final = 0xC6
KEY_KEYPAD_AMPERSAND: Final = 0xC7
KEY_KEYPAD_LOGICAL_AND: Final = 0xC8
KEY_KEYPAD_VERTICAL_BAR: Final = 0xC9
KEY_KEYPAD_LOGIACL_OR: Final = 0xCA
KEY_KEYPAD_COLON: Final = 0xCB
KEY_KEYPAD_NUMBER_SIGN: Final = 0xCC
KEY_KEYPAD_SPACE: Final = 0xCD
KEY_KEYPAD_AT: Final = 0xCE
KEY_KEYPAD_EXCLAMATION_MARK: Final = 0xCF
KEY_KEYPAD_MEMORY_STORE: Final = 0xD0
KEY_KEYPAD_MEMORY_RECALL: Final = 0xD1
KEY_KEYPAD_MEMORY_CLEAR: Final = 0xD2
KEY_KEYPAD_MEMORY_ADD: Final = 0xD3
KEY_KEYPAD_MEMORY_SUBTRACT: Final = 0xD4
KEY_KEYPAD_MEMORY_MULTIPLY: Final = 0xD5
KEY_KEYPAD_MEMORY_DIVIDE: Final = 0xD6
KEY_KEYPAD_PLUSMINUS: Final = 0xD7
KEY_KEYPAD_CLEAR: Final = 0xD8
KEY_KEYPAD_CLEAR_ENTRY: Final = 0xD9
KEY_KEYPAD_BINARY: Final = 0xDA
KEY_KEYPAD_OCTAL: Final = 0xDB
KEY_KEYPAD_DECIMAL: Final = 0xDC
KEY_KEYPAD_HEXADECIMAL: Final = 0xDD
