# Project-wide build settings and helper functions.
include(GNUInstallDirs)
include(CTest)

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

option(SUITE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(SUITE_TSAN "Build with ThreadSanitizer" OFF)
option(SUITE_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(SUITE_BENCH "Build the benchmark program" ON)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra)

if(SUITE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(SUITE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian's mbed TLS 2.28 ships no CMake package: import its three libraries by hand.
find_path(MBEDTLS_INCLUDE_DIR mbedtls/version.h REQUIRED)
find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
find_library(MBEDX509_LIBRARY mbedx509 REQUIRED)
find_library(MBEDTLS_LIBRARY mbedtls REQUIRED)
if(NOT TARGET mbedtls::mbedcrypto)
  add_library(mbedtls::mbedcrypto UNKNOWN IMPORTED)
  set_target_properties(mbedtls::mbedcrypto PROPERTIES IMPORTED_LOCATION ${MBEDCRYPTO_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${MBEDTLS_INCLUDE_DIR})
  add_library(mbedtls::mbedx509 UNKNOWN IMPORTED)
  set_target_properties(mbedtls::mbedx509 PROPERTIES IMPORTED_LOCATION ${MBEDX509_LIBRARY}
    INTERFACE_LINK_LIBRARIES mbedtls::mbedcrypto)
endif()

pkg_check_modules(PCSCLITE REQUIRED IMPORTED_TARGET libpcsclite)

set(SUITE_TEST_TIMEOUT 300 CACHE STRING "Default time-out of one test program, in seconds")

# suite_add_gtest(NAME n SOURCES s... [LIBS l...] [RESOURCE_LOCK r...] [TIMEOUT t] [ENVIRONMENT e...])
# One GoogleTest program, run by CTest as one test.
function(suite_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;ENVIRONMENT;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${SUITE_TEST_TIMEOUT})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "SUITE_SOURCE_DIR=${PROJECT_SOURCE_DIR};SUITE_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENVIRONMENT}")
  if(T_RESOURCE_LOCK)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# suite_install_library(target): a shared library with a SONAME in the multiarch library folder.
function(suite_install_library target)
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# suite_install_program(target): a program in bin.
function(suite_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# suite_glob_tests(PREFIX p DIR d [LIBS l...] [RESOURCE_LOCK r...] [TIMEOUT t])
# One GoogleTest program per sub-folder of DIR that holds *.cpp files, named p_<folder>_tests.
# Sub-folders named "helpers" or "data" are skipped; those named pcsc* or e2e* take the pcscd lock
# (pcscd's socket is machine-wide).
function(suite_glob_tests)
  cmake_parse_arguments(G "" "PREFIX;DIR;TIMEOUT" "LIBS;RESOURCE_LOCK" ${ARGN})
  file(GLOB children RELATIVE ${G_DIR} ${G_DIR}/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${G_DIR}/${child} AND NOT child STREQUAL "helpers" AND NOT child STREQUAL "data")
      file(GLOB sources CONFIGURE_DEPENDS ${G_DIR}/${child}/*.cpp)
      if(sources)
        set(extra)
        if(G_TIMEOUT)
          list(APPEND extra TIMEOUT ${G_TIMEOUT})
        endif()
        set(locks ${G_RESOURCE_LOCK})
        if(child MATCHES "^(pcsc|e2e)")
          list(APPEND locks pcscd)
          # Room to wait for the machine's pcscd lock (held by another checkout or a shell) first.
          if(NOT G_TIMEOUT)
            list(APPEND extra TIMEOUT 600)
          endif()
        endif()
        if(locks)
          list(APPEND extra RESOURCE_LOCK ${locks})
        endif()
        suite_add_gtest(NAME ${G_PREFIX}_${child}_tests SOURCES ${sources} LIBS ${G_LIBS} ${extra})
      endif()
    endif()
  endforeach()
endfunction()
