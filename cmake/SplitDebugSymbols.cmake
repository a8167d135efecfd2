# Run by CPack after it built the .deb: moves the debug data of its binaries into the package
# qor-dbgsym (a .ddeb beside the .deb), as Debian's dh_strip does (SplitDebugData.cmake). Both
# packages list their files in md5sums by their paths in the package.
include(${CMAKE_CURRENT_LIST_DIR}/SplitDebugData.cmake)

# DEBIAN/md5sums of the tree and the Installed-Size (KiB) of its files, as dpkg-gencontrol counts.
function(describe_tree tree installed_size_var)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${tree} ${tree}/*)
  list(SORT entries)
  set(sums "")
  set(kib 0)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^DEBIAN(/|$)")
      continue()
    endif()
    if(IS_SYMLINK ${tree}/${entry} OR IS_DIRECTORY ${tree}/${entry})
      math(EXPR kib "${kib} + 1")
      continue()
    endif()
    file(MD5 ${tree}/${entry} sum)
    string(APPEND sums "${sum}  ${entry}\n")
    file(SIZE ${tree}/${entry} size)
    math(EXPR kib "${kib} + (${size} + 1023) / 1024")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
  set(${installed_size_var} ${kib} PARENT_SCOPE)
endfunction()

function(build_package tree package)
  execute_process(COMMAND chmod -R u+rwX,go+rX,go-w ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD ${tree}/DEBIAN/control ${tree}/DEBIAN/md5sums
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/split-deb)
  set(debug_tree ${CPACK_TOPLEVEL_DIRECTORY}/split-dbgsym)
  file(REMOVE_RECURSE ${tree} ${debug_tree})
  execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  foreach(field IN ITEMS Package Version Architecture Maintainer)
    string(REGEX MATCH "(^|\n)${field}: ([^\n]*)" line "${control}")
    set(${field} ${CMAKE_MATCH_2})
  endforeach()

  file(GLOB_RECURSE files LIST_DIRECTORIES false ${tree}/usr/*)
  set(build_ids "")
  foreach(file IN LISTS files)
    is_elf_binary(${file} is_elf)
    if(is_elf)
      split_debug_data(${file} ${debug_tree} id)
      list(APPEND build_ids ${id})
    endif()
  endforeach()
  if(NOT build_ids)
    message(FATAL_ERROR "${package} holds no binary")
  endif()

  describe_tree(${tree} installed_size)
  string(REGEX REPLACE "(^|\n)Installed-Size: [0-9]+" "\\1Installed-Size: ${installed_size}"
         control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  build_package(${tree} ${package})

  # The debug package shares the program's documentation folder, as Debian's -dbgsym packages do
  # (lintian checks that link when it is given both packages together).
  file(MAKE_DIRECTORY ${debug_tree}/usr/share/doc ${debug_tree}/DEBIAN)
  file(CREATE_LINK ${Package} ${debug_tree}/usr/share/doc/${Package}-dbgsym SYMBOLIC)
  describe_tree(${debug_tree} debug_size)
  list(JOIN build_ids " " build_id_list)
  file(WRITE ${debug_tree}/DEBIAN/control
"Package: ${Package}-dbgsym
Source: ${Package}
Version: ${Version}
Auto-Built-Package: debug-symbols
Architecture: ${Architecture}
Maintainer: ${Maintainer}
Installed-Size: ${debug_size}
Depends: ${Package} (= ${Version})
Section: debug
Priority: optional
Description: debug symbols for ${Package}
Build-Ids: ${build_id_list}
")
  # CPack copies only its own packages out of its work folder: this one is written where they go.
  build_package(${debug_tree}
                ${CPACK_PACKAGE_DIRECTORY}/${Package}-dbgsym_${Version}_${Architecture}.ddeb)
  file(REMOVE_RECURSE ${tree} ${debug_tree})
endforeach()
