# find_package(Python) for the cross builds of tools/wheels/build.py, in place
# of CMake's own module, which asks an interpreter running on the target.
# Provides what CMakeLists.txt uses: the Python::SABIModule target and
# python_add_library(NAME MODULE WITH_SOABI USE_SABI 3.x SOURCES...).
#   TAVRO_PYTHON_INCLUDE  headers of any CPython >= 3.8, with a pyconfig.h for the target
#   TAVRO_PYTHON_LIBRARY  Windows: the import library of python3.dll
if(NOT IS_DIRECTORY "${TAVRO_PYTHON_INCLUDE}")
  message(FATAL_ERROR "TAVRO_PYTHON_INCLUDE must name the Python headers for the target")
endif()
if(WIN32 AND NOT EXISTS "${TAVRO_PYTHON_LIBRARY}")
  message(FATAL_ERROR "TAVRO_PYTHON_LIBRARY must name the import library of python3.dll")
endif()

if(NOT TARGET Python::SABIModule)
  add_library(Python::SABIModule INTERFACE IMPORTED)
  target_include_directories(Python::SABIModule INTERFACE "${TAVRO_PYTHON_INCLUDE}")
  # Compiled into the module: the target's compiler checks what pyconfig.h claims.
  target_sources(Python::SABIModule INTERFACE "${CMAKE_CURRENT_LIST_DIR}/../pyconfig_probe.cpp")
  if(WIN32)
    target_link_libraries(Python::SABIModule INTERFACE "${TAVRO_PYTHON_LIBRARY}")
  elseif(APPLE)
    # The interpreter's symbols are found in the process that loads the module.
    target_link_options(Python::SABIModule INTERFACE "LINKER:-undefined,dynamic_lookup")
  endif()
endif()

function(python_add_library name type)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "WITH_SOABI" "USE_SABI" "")
  if(NOT type STREQUAL "MODULE" OR NOT ARG_WITH_SOABI OR NOT ARG_USE_SABI)
    message(FATAL_ERROR "the cross build makes only stable-ABI modules: MODULE WITH_SOABI USE_SABI 3.x")
  endif()
  add_library(${name} MODULE ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE Python::SABIModule)
  # The names every CPython from 3.x on imports: tavro_net.pyd on Windows, tavro_net.abi3.so elsewhere.
  if(WIN32)
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".pyd")
  else()
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".abi3.so")
  endif()
endfunction()

set(Python_FOUND TRUE)
set(Python_Interpreter_FOUND TRUE)
set(Python_Development.SABIModule_FOUND TRUE)
