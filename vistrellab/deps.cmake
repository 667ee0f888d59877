# Third-party libraries of the SDK beyond spdlog and fmt, linked into
# vistrellab_obj (and so into both libraries and everything that links them).

# Duktape: the JavaScript engine that runs the descriptor's formulas and rules.
# tinyxml2: the device descriptor XML reader.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VX_DUKTAPE REQUIRED IMPORTED_TARGET duktape)
pkg_check_modules(VX_TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
target_link_libraries(vistrellab_obj PUBLIC PkgConfig::VX_DUKTAPE PkgConfig::VX_TINYXML2)

# POCO Foundation and Net: host network-interface listing, IPv4 addresses and
# the networking classes of the SDK.
find_package(Poco REQUIRED COMPONENTS Foundation Net)
target_link_libraries(vistrellab_obj PUBLIC Poco::Foundation Poco::Net)

# libusb-1.0: the USB bulk transport of USB/TCP cameras.
pkg_check_modules(VX_LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
target_link_libraries(vistrellab_obj PUBLIC PkgConfig::VX_LIBUSB)
