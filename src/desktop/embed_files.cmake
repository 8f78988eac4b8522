# Turns a set of files into a C++ source holding their bytes, so the binary needs nothing beside it.
# Run as: cmake -DOUT=<file.cpp> -DFUNC=<function> -DBASE=<dir> -DFILES=<rel|rel|...> -P embed_files.cmake
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" FILES "${FILES}")
set(body "// Generated at build time from ${BASE}; do not edit.\n#include \"desktop/embedded.hpp\"\n\nnamespace brackmoor::desktop {\nnamespace {\n")
set(table "")
set(i 0)
foreach(rel IN LISTS FILES)
  file(READ "${BASE}/${rel}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A trailing zero keeps empty files valid C++ and is not counted in the size.
  string(APPEND body "const unsigned char k${FUNC}_${i}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${rel}\", k${FUNC}_${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND body "const EmbeddedFile k${FUNC}[] = {\n${table}    {\"\", nullptr, 0}};\n}  // namespace\n\n")
string(APPEND body "std::span<const EmbeddedFile> ${FUNC}() { return {k${FUNC}, ${i}}; }\n\n}  // namespace brackmoor::desktop\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
