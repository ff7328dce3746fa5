# Cross-compiling with Zig's clang, its libc for the target and its libc++
# linked in statically. tools/wheels/build.py writes a toolchain file for each
# target that sets these and includes this one:
#   TAVRO_ZIG_TARGET  Zig's target: x86_64-linux-gnu.2.17, x86_64-windows-gnu, aarch64-macos.11.0, ...
#   TAVRO_ZIG_TOOLS   a folder holding zig-c++, zig-ar and zig-ranlib, scripts that run Zig for that target
#   TAVRO_ZIG_UNWINDER on Linux, the libgcc_s.so.1 stand-in to link against (build.py's LIBGCC_S_UNWINDER says why)
if(TAVRO_ZIG_TARGET MATCHES "-linux-")
  set(CMAKE_SYSTEM_NAME Linux)
elseif(TAVRO_ZIG_TARGET MATCHES "-windows-")
  set(CMAKE_SYSTEM_NAME Windows)
elseif(TAVRO_ZIG_TARGET MATCHES "-macos")
  set(CMAKE_SYSTEM_NAME Darwin)
else()
  message(FATAL_ERROR "no system known for the Zig target '${TAVRO_ZIG_TARGET}'")
endif()
string(REGEX MATCH "^[a-z0-9_]+" CMAKE_SYSTEM_PROCESSOR "${TAVRO_ZIG_TARGET}")

set(CMAKE_CXX_COMPILER "${TAVRO_ZIG_TOOLS}/zig-c++")
set(CMAKE_AR "${TAVRO_ZIG_TOOLS}/zig-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${TAVRO_ZIG_TOOLS}/zig-ranlib" CACHE FILEPATH "")

# The macOS minimum is part of Zig's target (aarch64-macos.11.0), and there is
# no SDK to look for on this machine.
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")
set(CMAKE_OSX_SYSROOT "/" CACHE PATH "")

# Nothing of this machine's is for the target: headers and libraries come from Zig.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# No debug information in what users install. The extension exports its entry
# point alone (CMakeLists.txt's --exclude-libs is not an option Zig's linker has).
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-s")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  string(APPEND CMAKE_MODULE_LINKER_FLAGS_INIT " -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/exports.map")
  # The unwinder is the system's libgcc_s, not the libunwind Zig would link in.
  set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "${TAVRO_ZIG_UNWINDER}")
endif()

# find_package(Python) finds the stand-in beside this file, which needs no
# interpreter for the target; zig-rules.cmake adjusts CMake's platform rules.
list(PREPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}/cmake")
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/zig-rules.cmake")

# CMake's checks build static libraries instead of linking test programs:
# nothing here needs a linked check, and each link costs Zig a libc for the
# target. The one link-flag check there is answers itself: Zig's linker has
# no --exclude-libs.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(TAVRO_LINKER_EXCLUDES_LIBS OFF CACHE BOOL "")
