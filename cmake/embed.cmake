# velun_embed(<target> <symbol> <input> [BROTLI])
# Turns a file into a C++ source defining `extern const std::string_view <symbol>` in
# namespace velun::embedded, compressed with brotli first when asked.
function(velun_embed target symbol input)
  cmake_parse_arguments(E "BROTLI" "" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp)
  set(src ${input})
  if(E_BROTLI)
    set(src ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.br)
    add_custom_command(OUTPUT ${src}
      COMMAND ${BROTLI_EXE} -f -q 11 -c ${input} > ${src}
      DEPENDS ${input} VERBATIM)
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${src} -DOUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${src} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
