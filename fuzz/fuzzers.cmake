# quillora_add_fuzzer(NAME <name> SOURCES <files...> LIBS <libs...>)
# A libFuzzer target whose seed corpus is fuzz/corpus/<name>. The suite runs it
# briefly over that corpus (label "fuzz"); scripts/fuzz.sh runs it for longer.
function(quillora_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${F_NAME})
  add_executable(${F_NAME} ${F_SOURCES})
  target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} quillora_warnings)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  add_test(NAME ${F_NAME}
    COMMAND bash ${PROJECT_SOURCE_DIR}/fuzz/run_fuzzer.sh $<TARGET_FILE:${F_NAME}> ${corpus} 10)
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 120)
  set_property(GLOBAL APPEND PROPERTY QUILLORA_FUZZERS "${F_NAME}")
  set_property(GLOBAL APPEND PROPERTY QUILLORA_FUZZER_LINES
    "${F_NAME}\t$<TARGET_FILE:${F_NAME}>\t${corpus}")
endfunction()

# fuzzers.txt in the build folder: name, program and corpus per line, for
# scripts/fuzz.sh; the target "fuzzers" builds them all.
function(quillora_write_fuzzer_list)
  get_property(names GLOBAL PROPERTY QUILLORA_FUZZERS)
  get_property(lines GLOBAL PROPERTY QUILLORA_FUZZER_LINES)
  list(JOIN lines "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${text}\n")
  add_custom_target(fuzzers DEPENDS ${names})
endfunction()
