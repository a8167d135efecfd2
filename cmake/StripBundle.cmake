# Run by scripts/package on the per-user bundle's tree (cmake -DTREE=DIR -DDEBUG_ROOT=DIR -P):
# strips its binaries (bin/, lib/qor/) exactly as the .deb's are stripped, their debug data going
# under DEBUG_ROOT, so that the bundle carries the .deb's own binaries and the debug package serves
# both.
include(${CMAKE_CURRENT_LIST_DIR}/SplitDebugData.cmake)
file(GLOB files LIST_DIRECTORIES false ${TREE}/bin/* ${TREE}/lib/qor/*)
set(stripped 0)
foreach(file IN LISTS files)
  is_elf_binary(${file} is_elf)
  if(is_elf)
    split_debug_data(${file} ${DEBUG_ROOT} id)
    math(EXPR stripped "${stripped} + 1")
  endif()
endforeach()
if(stripped EQUAL 0)
  message(FATAL_ERROR "the bundle in ${TREE} holds no binary")
endif()
