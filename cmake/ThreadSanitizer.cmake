# ThreadSanitizer on every target of the build, the library's static archive
# included: a data race stops the program with its two stacks.
include(CheckCXXSourceCompiles)

set(CMAKE_REQUIRED_FLAGS "-fsanitize=thread")
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=thread)
check_cxx_source_compiles("int main() { return 0; }" CORVALO_THREAD_SANITIZER_LINKS)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT CORVALO_THREAD_SANITIZER_LINKS)
  message(FATAL_ERROR "CORVALO_THREAD_SANITIZE: the compiler cannot link -fsanitize=thread "
                      "(Clang's runtime comes with Debian's libclang-rt-14-dev; run tools/setup)")
endif()

add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
add_link_options(-fsanitize=thread)
