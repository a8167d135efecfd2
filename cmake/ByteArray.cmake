# For the cmake -P helpers that compile files into the program: appends to the variable named by
# BODY_VAR the definitions of the C++ arrays PREFIX_0, PREFIX_1, ... holding the bytes of each of
# the files given after PREFIX, and sets the variable named by NAMES_VAR to the arrays' names.
function(qor_byte_arrays body_var names_var prefix)
  set(text "${${body_var}}")
  set(defined "")
  set(index 0)
  foreach(file IN LISTS ARGN)
    file(READ ${file} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND text "const std::uint8_t ${prefix}_${index}[] = {${bytes}};\n")
    list(APPEND defined ${prefix}_${index})
    math(EXPR index "${index} + 1")
  endforeach()
  set(${body_var} "${text}" PARENT_SCOPE)
  set(${names_var} ${defined} PARENT_SCOPE)
endfunction()
