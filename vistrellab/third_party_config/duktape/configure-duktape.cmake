# Produces the SDK's build of the installed Duktape amalgamation in OUT_DIR:
# duktape.c and duktape.h copied as installed, and duk_config.h = the
# installed configuration followed by duk_config_sdk.h. Files are rewritten
# only when their content changes.
#
#   cmake -DDUKTAPE_DIR=/usr/share/duktape -DOUT_DIR=<folder> -P configure-duktape.cmake
#
# Used by the SDK build (deps.cmake).
cmake_minimum_required(VERSION 3.22)

if(NOT DUKTAPE_DIR OR NOT OUT_DIR)
  message(FATAL_ERROR "configure-duktape.cmake needs DUKTAPE_DIR and OUT_DIR")
endif()
foreach(f duktape.c duktape.h duk_config.h)
  if(NOT EXISTS "${DUKTAPE_DIR}/${f}")
    message(FATAL_ERROR "${DUKTAPE_DIR}/${f} not found (Debian package duktape-dev)")
  endif()
endforeach()

file(MAKE_DIRECTORY "${OUT_DIR}")
file(COPY_FILE "${DUKTAPE_DIR}/duktape.c" "${OUT_DIR}/duktape.c" ONLY_IF_DIFFERENT)
file(COPY_FILE "${DUKTAPE_DIR}/duktape.h" "${OUT_DIR}/duktape.h" ONLY_IF_DIFFERENT)

file(READ "${DUKTAPE_DIR}/duk_config.h" installed)
file(READ "${CMAKE_CURRENT_LIST_DIR}/duk_config_sdk.h" sdk)
set(config "${installed}\n${sdk}")
set(previous "")
if(EXISTS "${OUT_DIR}/duk_config.h")
  file(READ "${OUT_DIR}/duk_config.h" previous)
endif()
if(NOT previous STREQUAL config)
  file(WRITE "${OUT_DIR}/duk_config.h" "${config}")
endif()
