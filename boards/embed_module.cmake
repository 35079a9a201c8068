# Writes the bytes of a file as a C++ array behind a function returning a span.
#   cmake -DINPUT=PLATFORM.BIN -DOUTPUT=module.cpp -DHEADER=sim/dos/reference_module.h
#         -DFUNCTION=kerfly::sim::reference_platform_module -P embed_module.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line.
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]+)$" _ "${FUNCTION}")
set(namespace "${CMAKE_MATCH_1}")
set(name "${CMAKE_MATCH_2}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} by boards/embed_module.cmake; do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace ${namespace} {\n\n"
  "namespace {\n"
  "constexpr std::uint8_t bytes[] = {\n    ${bytes}\n};\n"
  "}  // namespace\n\n"
  "std::span<const std::uint8_t> ${name}() {\n"
  "    return bytes;\n"
  "}\n\n"
  "}  // namespace ${namespace}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
