# What the embed scripts share: a file's bytes as the initializer of a C++
# `unsigned char` array. An array has no delimiter that its bytes could clash
# with, as a raw string has.
#   byte_array(HEX BYTES_VAR SIZE_VAR)
# HEX is the bytes in lower-case hex (file(READ ... HEX), string(HEX ...)).
# An empty file gives one 0 byte, as C++ has no empty array, and size 0.
function(byte_array hex bytes_var size_var)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  if(size EQUAL 0)
    set(bytes "0")
  endif()
  set(${bytes_var} "${bytes}" PARENT_SCOPE)
  set(${size_var} "${size}" PARENT_SCOPE)
endfunction()
