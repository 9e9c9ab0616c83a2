# Compiler settings shared by every target of the project.
#
# Fixed-point code makes 32-bit wrap-around explicit through the helpers in
# Ravlin/dsp/FixedPoint.h (unsigned arithmetic), so signed overflow stays
# undefined here and UBSan reports any place that forgot a helper.
# -ffp-contract=off keeps a*b+c as two roundings, so tables and filter designs
# compute the same bits on every machine.

add_library(emwin_flags INTERFACE)
target_compile_options(emwin_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wno-missing-field-initializers
  -ffp-contract=off -fno-fast-math)
if(EMWIN_WERROR)
  target_compile_options(emwin_flags INTERFACE -Werror)
endif()
target_include_directories(emwin_flags INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(emwin_flags INTERFACE Threads::Threads)

if(EMWIN_SANITIZE)
  target_compile_options(emwin_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(emwin_flags INTERFACE -fsanitize=address,undefined)
endif()
if(EMWIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "EMWIN_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Coverage for libFuzzer everywhere; only the fuzz targets themselves link
  # its driver (-fsanitize=fuzzer, fuzz/CMakeLists.txt).
  target_compile_options(emwin_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  target_link_options(emwin_flags INTERFACE -fsanitize=address,undefined)
endif()
if(EMWIN_TSAN)
  target_compile_options(emwin_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(emwin_flags INTERFACE -fsanitize=thread)
endif()

# emwin_static_library(NAME DIRS dir... [LINK libs...])
# A static library made of every .cpp directly in the given folders, so a new
# source file needs no edit here.
function(emwin_static_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LINK" ${ARGN})
  set(srcs)
  foreach(d IN LISTS ARG_DIRS)
    file(GLOB s CONFIGURE_DEPENDS ${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "// placeholder so an empty library still builds\n")
    endif()
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC emwin_flags ${ARG_LINK})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
