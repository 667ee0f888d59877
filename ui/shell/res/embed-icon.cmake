# Writes OUTPUT, a C++ source that holds the bytes of INPUT as
# orvantis::icon_data and their count as orvantis::icon_data_size
# (declared in ui/icon_data.h). Run with cmake -P at build time.
if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "embed-icon.cmake: set INPUT and OUTPUT")
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# Twelve bytes a line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){12})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.part"
  "// Generated from ${INPUT} by ui/res/embed-icon.cmake; do not edit.\n"
  "#include \"icon_data.h\"\n\n"
  "namespace orvantis {\n\n"
  "const unsigned char icon_data[] = {\n    ${bytes}\n};\n"
  "const unsigned icon_data_size = ${size};\n\n"
  "}  // namespace orvantis\n")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
