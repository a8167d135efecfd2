# Compresses pages with Brotli at build time and compiles them into a C++ table.
# qor_embed_pages(<target> <page.html>...): the target gets embedded_pages_data.cpp, which defines
# qor::shell::embedded_page_table().
find_program(BROTLI_EXECUTABLE brotli REQUIRED)

function(qor_embed_pages target)
  set(out_dir ${QOR_GENERATED_DIR}/pages)
  set(compressed)
  set(names)
  foreach(page IN LISTS ARGN)
    get_filename_component(name ${page} NAME)
    set(configured ${out_dir}/${name})
    configure_file(${page} ${configured} @ONLY)
    add_custom_command(
      OUTPUT ${configured}.br
      COMMAND ${BROTLI_EXECUTABLE} --best --force --output=${configured}.br ${configured}
      DEPENDS ${configured}
      COMMENT "Compressing ${name}")
    list(APPEND compressed ${configured}.br)
    list(APPEND names ${name})
  endforeach()
  set(cpp ${out_dir}/embedded_pages_data.cpp)
  string(REPLACE ";" "," compressed_arg "${compressed}")
  string(REPLACE ";" "," names_arg "${names}")
  add_custom_command(
    OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${cpp} -DINPUTS=${compressed_arg} -DNAMES=${names_arg}
            -P ${CMAKE_SOURCE_DIR}/cmake/WriteEmbeddedPages.cmake
    DEPENDS ${compressed} ${CMAKE_SOURCE_DIR}/cmake/WriteEmbeddedPages.cmake
            ${CMAKE_SOURCE_DIR}/cmake/ByteArray.cmake
    COMMENT "Embedding pages")
  target_sources(${target} PRIVATE ${cpp})
endfunction()
