# Third-party libraries of the SDK beyond spdlog and fmt, linked into
# vistrellab_obj (and so into both libraries and everything that links them).

# Duktape: the JavaScript engine that runs the descriptor's formulas and rules.
# The installed amalgamation (Debian duktape-dev) is compiled into the SDK with
# the SDK's settings appended to its configuration (bounded script run time,
# symbols not exported): third_party_config/duktape/ produces that build in
# the build folder from the installed files. The system libduktape is not
# linked, so the process holds one engine.
find_path(VX_DUKTAPE_DIR NAMES duktape.c duk_config.h PATHS /usr/share/duktape NO_DEFAULT_PATH)
if(NOT VX_DUKTAPE_DIR)
  message(FATAL_ERROR "Duktape amalgamation not found in /usr/share/duktape (Debian package duktape-dev)")
endif()
set(VX_DUKTAPE_CONFIG_DIR ${CMAKE_CURRENT_SOURCE_DIR}/third_party_config/duktape)
set(VX_DUKTAPE_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/duktape)
add_custom_command(
  OUTPUT ${VX_DUKTAPE_BUILD_DIR}/configured.stamp
  BYPRODUCTS ${VX_DUKTAPE_BUILD_DIR}/duktape.c ${VX_DUKTAPE_BUILD_DIR}/duktape.h ${VX_DUKTAPE_BUILD_DIR}/duk_config.h
  COMMAND ${CMAKE_COMMAND} -DDUKTAPE_DIR=${VX_DUKTAPE_DIR} -DOUT_DIR=${VX_DUKTAPE_BUILD_DIR}
          -P ${VX_DUKTAPE_CONFIG_DIR}/configure-duktape.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${VX_DUKTAPE_BUILD_DIR}/configured.stamp
  DEPENDS ${VX_DUKTAPE_DIR}/duktape.c ${VX_DUKTAPE_DIR}/duktape.h ${VX_DUKTAPE_DIR}/duk_config.h
          ${VX_DUKTAPE_CONFIG_DIR}/duk_config_sdk.h ${VX_DUKTAPE_CONFIG_DIR}/configure-duktape.cmake
  COMMENT "Configuring the Duktape build of the SDK"
  VERBATIM)
add_custom_target(vx_duktape_configured DEPENDS ${VX_DUKTAPE_BUILD_DIR}/configured.stamp)
add_dependencies(vistrellab_obj vx_duktape_configured)
target_sources(vistrellab_obj PRIVATE ${VX_DUKTAPE_BUILD_DIR}/duktape.c)
# A dependency's own code: built as shipped, without the SDK's warnings, and
# not checked for undefined behaviour (the engine does arithmetic on null
# pointers that the check reports); address and thread checks still apply.
# The fuzzers explore the SDK's code, not the engine: no coverage feedback.
set_source_files_properties(${VX_DUKTAPE_BUILD_DIR}/duktape.c PROPERTIES
  GENERATED TRUE COMPILE_OPTIONS "-w;-fno-sanitize=undefined;$<$<BOOL:${VX_FUZZ}>:-fno-sanitize=fuzzer-no-link>")
target_include_directories(vistrellab_obj BEFORE PRIVATE ${VX_DUKTAPE_BUILD_DIR})

# tinyxml2: the device descriptor XML reader.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VX_TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
target_link_libraries(vistrellab_obj PUBLIC PkgConfig::VX_TINYXML2)

# POCO Foundation and Net: host network-interface listing, IPv4 addresses and
# the networking classes of the SDK.
find_package(Poco REQUIRED COMPONENTS Foundation Net)
target_link_libraries(vistrellab_obj PUBLIC Poco::Foundation Poco::Net)

# libusb-1.0: the USB bulk transport of USB/TCP cameras.
pkg_check_modules(VX_LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
target_link_libraries(vistrellab_obj PUBLIC PkgConfig::VX_LIBUSB)

# OpenCV: the lens-undistortion tables (calib3d) on core and imgproc.
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc calib3d)
target_include_directories(vistrellab_obj SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})
target_link_libraries(vistrellab_obj PUBLIC opencv_core opencv_imgproc opencv_calib3d)

# libdc1394: the colour ISP's Bayer demosaicing (dc1394_bayer_decoding_8bit).
pkg_check_modules(VX_LIBDC1394 REQUIRED IMPORTED_TARGET libdc1394-2)
target_link_libraries(vistrellab_obj PUBLIC PkgConfig::VX_LIBDC1394)
