# The hardening Debian builds its packages with (dpkg-buildflags, with
# hardening=+all): stack protector, format checks, fortified C library calls,
# read-only relocations bound at start, position-independent executables.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(LINKER:-z,relro LINKER:-z,now)

# The fortified calls need optimisation (without it the compiler warns and
# checks nothing), and the sanitizers check those calls themselves, which
# fortified ones would escape.
string(TOUPPER "${CMAKE_BUILD_TYPE}" velmor_build_type)
set(velmor_cxx_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${velmor_build_type}}")
if(velmor_cxx_flags MATCHES "(^| )-O([1-3sgz]|fast)?( |$)" AND NOT VELMOR_SANITIZE AND NOT VELMOR_FUZZ)
  add_compile_definitions(_FORTIFY_SOURCE=2)
endif()
