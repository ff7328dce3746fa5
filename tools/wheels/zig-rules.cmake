# Read after CMake's platform files (CMAKE_USER_MAKE_RULES_OVERRIDE), so these win.
if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  # Zig's Mach-O linker makes no MH_BUNDLE (-bundle); an extension built as a
  # dylib loads the same way, through dlopen.
  set(CMAKE_SHARED_MODULE_CREATE_CXX_FLAGS "-shared")
endif()
