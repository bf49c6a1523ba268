# Writes OUTPUT, a C++ file holding the page's files as byte arrays, from
# the '|'-separated FILES (paths relative to WEB_DIR). Run at build time by
# server/CMakeLists.txt whenever one of the files changes; the output is
# only touched when its text changes, so nothing rebuilds needlessly.
string(REPLACE "|" ";" files "${FILES}")
set(body "// Generated from server/web by embed_web_files.cmake; do not edit.\n")
string(APPEND body "#include \"web_files.h\"\n\nnamespace qs {\nnamespace {\n")
set(table "")
set(index 0)
foreach(name IN LISTS files)
  if(name STREQUAL "")
    continue()
  endif()
  file(READ "${WEB_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A trailing zero keeps an empty file's array legal.
  string(APPEND body "const unsigned char file${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${name}\", file${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "} // namespace\n\nconst EmbeddedWebFile EMBEDDED_WEB_FILES[] = {\n${table}")
string(APPEND body "    {nullptr, nullptr, 0},\n};\n\n} // namespace qs\n")
file(WRITE "${OUTPUT}.new" "${body}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
