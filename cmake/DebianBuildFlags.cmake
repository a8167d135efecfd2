# Debian's build flags for an optimized build, as a Debian package build gets them from
# dpkg-buildflags with every hardening feature on: debug data (-g, split into the -dbgsym package),
# stack protector, format checks, fortified functions, relro and bind-now (PIE is the compiler's
# default). They come before the build type's own flags, so the build type's -O level holds.
# Sanitizer and fuzz builds keep theirs: fortified functions hide calls from the sanitizers.
option(QOR_DEBIAN_BUILD_FLAGS "optimized builds: Debian's hardening and debug flags (dpkg-buildflags)" ON)
if(QOR_DEBIAN_BUILD_FLAGS AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$"
   AND NOT QOR_SANITIZE AND NOT QOR_SANITIZE_THREAD AND NOT QOR_BUILD_FUZZ)
  find_program(QOR_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
    # Run in the source folder: the file-prefix map it gives makes paths in the debug data relative.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${QOR_DPKG_BUILDFLAGS} --get ${kind}
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE debian_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  string(PREPEND CMAKE_CXX_FLAGS "${debian_CPPFLAGS} ${debian_CXXFLAGS} ")
  foreach(kind IN ITEMS EXE SHARED MODULE)
    string(PREPEND CMAKE_${kind}_LINKER_FLAGS "${debian_LDFLAGS} ")
  endforeach()
endif()
