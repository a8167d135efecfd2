# Splits one binary as Debian's dh_strip does: its debug data, with the DWARF compressed, goes to
# DEBUG_ROOT/usr/lib/debug/.build-id/NN/REST.debug (named by its build id), and the binary keeps
# its build id and a debug link and loses its symbols (a program all of them, a library or module
# those it is not linked by) and its .comment and .note sections. Included by the scripts that
# strip the .deb and the per-user bundle, so both carry the same binaries.

# Sets `is_elf_var` to whether `file` is an ELF binary (readelf reads its notes).
function(is_elf_binary file is_elf_var)
  execute_process(COMMAND readelf -n ${file} RESULT_VARIABLE not_elf OUTPUT_QUIET ERROR_QUIET)
  if(not_elf OR IS_SYMLINK ${file})
    set(${is_elf_var} FALSE PARENT_SCOPE)
  else()
    set(${is_elf_var} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(split_debug_data file debug_root build_id_var)
  execute_process(COMMAND readelf -n ${file} OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
  if(NOT notes MATCHES "Build ID: ([0-9a-f]+)")
    message(FATAL_ERROR "${file} has no build id")
  endif()
  set(id ${CMAKE_MATCH_1})
  string(SUBSTRING ${id} 0 2 head)
  string(SUBSTRING ${id} 2 -1 rest)
  set(debug ${debug_root}/usr/lib/debug/.build-id/${head}/${rest}.debug)
  get_filename_component(debug_dir ${debug} DIRECTORY)
  file(MAKE_DIRECTORY ${debug_dir})
  execute_process(COMMAND objcopy --only-keep-debug --compress-debug-sections ${file} ${debug}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD ${debug} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(file MATCHES "/bin/[^/]+$")
    set(strip_symbols --strip-all)
  else()
    set(strip_symbols --strip-unneeded)
  endif()
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note
                          ${strip_symbols} ${file} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND objcopy --add-gnu-debuglink=${debug} ${file}
                  COMMAND_ERROR_IS_FATAL ANY)
  set(${build_id_var} ${id} PARENT_SCOPE)
endfunction()
