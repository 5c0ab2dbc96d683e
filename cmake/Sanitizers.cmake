# AddressSanitizer and UndefinedBehaviorSanitizer on every target of the build,
# the library's static archive included. Any undefined behaviour stops the
# program, as a memory fault does: a report that carries on is easy to miss.
include(CheckCXXSourceCompiles)

set(CORVALO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

set(CMAKE_REQUIRED_FLAGS "-fsanitize=address,undefined")
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=address,undefined)
check_cxx_source_compiles("int main() { return 0; }" CORVALO_SANITIZERS_LINK)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT CORVALO_SANITIZERS_LINK)
  message(FATAL_ERROR "CORVALO_SANITIZE: the compiler cannot link -fsanitize=address,undefined "
                      "(the libasan and libubsan runtimes come with Debian's g++; run tools/setup)")
endif()

# UBSan's dynamic type check on a SOCI backend downcast needs the backend's
# typeinfo, which Debian's shared SOCI libraries keep hidden: link the static
# archives, which carry it.
foreach(part CORE SQLITE3 POSTGRESQL)
  string(TOLOWER "${part}" name)
  find_library(SOCI_${part}_STATIC_LIBRARY libsoci_${name}.a REQUIRED)
  set(SOCI_${part}_LIBRARY "${SOCI_${part}_STATIC_LIBRARY}")
endforeach()

# The instrumentation makes GCC's flow analysis see uninitialized reads that are
# not there (std::variant moves, mostly), so this build leaves that warning to
# the ordinary one and is not meant for CORVALO_WERROR.
add_compile_options(${CORVALO_SANITIZER_FLAGS} -Wno-maybe-uninitialized)
add_link_options(-fsanitize=address,undefined)
