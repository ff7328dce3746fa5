"""The display's size, which the pictures, the checks and the messages all take from here."""

WIDTH = 128
HEIGHT = 160
HALF_HEIGHT = HEIGHT // 2  # lcd_picture_bottom draws the lower half
BYTES_PER_PIXEL = 2  # RGB565
FULL_BYTES = WIDTH * HEIGHT * BYTES_PER_PIXEL  # what lcd_picture takes
HALF_BYTES = WIDTH * HALF_HEIGHT * BYTES_PER_PIXEL  # what lcd_picture_bottom takes
