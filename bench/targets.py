"""The performance targets the benchmark checks, in one place."""

# Module time per exchange over the native floor's, same datagram size.
FLOOR_RATIO = 1.10
# Module overhead above the floor over the Python peer's overhead above it.
OVERHEAD_RATIO = 0.10
# Module xxtea_encrypt called from Python over a straight C++ loop.
XXTEA_RATIO = 1.5
# Share of reports delivered at the fixed rates.
FIXED_RATE_SHARE = 1.0
# Flat out, the module's delivered share may trail the C listener's by this much.
FLAT_OUT_SHARE_GAP = 0.02
# Flat out, over a long stream and over bursts: the module's callbacks over what the C listener receives.
FLAT_OUT_RATE_RATIO = 0.95
# Flat out: the listener process's CPU time per delivered report, over the C listener's in the same
# run. The module's before its queue: 1.03 µs against the C listener's 0.77 µs. A ratio, because
# the machine's speed (and the other work it carries) moves both figures alike.
LISTENER_CPU_RATIO = 1.03 / 0.77
# 200 monitors stopped at exit, and in a loop of shutdown() calls.
MANY_MONITORS_STOP_S = 0.5
# Resident memory growth across the long runs.
RSS_GROWTH_KIB = 1024
# Share of the long report run that must reach the callback for its memory figure to count.
RSS_REPORTS_DELIVERED = 0.99
# Heap allocations per successful exchange.
ALLOCATIONS_PER_CALL = 0
# tavro.type_text per character over one raw keydown and keyup per character.
TYPING_RATIO = 1.05
# Computing a human pointer path of 1,000 steps, median, in milliseconds.
HUMAN_PATH_MS = 1.0
# Share of an 8 kHz stream that tavro.Recorder writes to its file.
RECORDED_SHARE = 1.0
# tavro.replay's lateness on loopback, 99th percentile, and its drift from start to end, in seconds.
REPLAY_P99_S = 0.002
REPLAY_DRIFT_S = 0.001
# A remapper's floor (monitor_latency.py): a report's way back to the box as a mouse_move, through a
# monitor callback; its median over the C program's in the same run, and its 99th percentile, in seconds.
REMAP_FLOOR_P50_RATIO = 1.5
REMAP_FLOOR_P99_S = 0.001
# A running tavro.remap.Remapper (remap_latency.py): a report's way to the command that restates it, keys
# and mouse alike; its median over the C program's in the same run, and its 99th percentile, in seconds.
REMAP_P50_RATIO = 1.5
REMAP_P99_S = 0.001
