# Every header under include/corvalo must compile on its own, with include/ as
# the only project path: a program that embeds the library sees nothing else.
# One generated translation unit per header, each including it twice so that
# a missing include guard shows as well; the check is part of the default build.
file(GLOB_RECURSE CORVALO_PUBLIC_HEADERS CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}/include"
     "${PROJECT_SOURCE_DIR}/include/corvalo/*.h")

set(CORVALO_HEADER_CHECK_SOURCES)
foreach(header IN LISTS CORVALO_PUBLIC_HEADERS)
  string(MAKE_C_IDENTIFIER "${header}" stem)
  set(source "${PROJECT_BINARY_DIR}/public_headers/${stem}.cc")
  file(CONFIGURE OUTPUT "${source}" CONTENT "#include \"${header}\"\n#include \"${header}\"\n" @ONLY)
  list(APPEND CORVALO_HEADER_CHECK_SOURCES "${source}")
endforeach()

if(CORVALO_HEADER_CHECK_SOURCES)
  add_library(corvalo_public_headers OBJECT ${CORVALO_HEADER_CHECK_SOURCES})
  target_include_directories(corvalo_public_headers PRIVATE "${PROJECT_SOURCE_DIR}/include")
  target_compile_options(corvalo_public_headers PRIVATE ${CORVALO_WARNINGS})
endif()
