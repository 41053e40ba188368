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

# The functions a short token call runs (cmake/short_call.order, made by scripts/short_call_order.py)
# are linked next to each other, so that a call touches a few pages of code, not dozens: gold orders
# the sections -ffunction-sections gives each function. Not in the sanitizer and fuzz builds, whose
# runtimes add code of their own and whose links gold does not take.
set(SUITE_SHORT_CALL_ORDER ${CMAKE_CURRENT_LIST_DIR}/short_call.order)
set(SUITE_LINKER_SYMBOLS_MAP ${CMAKE_CURRENT_LIST_DIR}/linker_symbols.map)
find_program(SUITE_GOLD_LINKER ld.gold)
set(SUITE_SHORT_CALL_LAYOUT OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND SUITE_GOLD_LINKER AND NOT SUITE_SANITIZE AND NOT SUITE_TSAN
   AND NOT SUITE_FUZZ)
  set(SUITE_SHORT_CALL_LAYOUT ON)
endif()

# suite_short_call_layout(target [EXPORT_ALL]): the target's functions in sections of their own and, for
# a shared library, linked in the short call's order. EXPORT_ALL: a shared library without an export map;
# gold would export its section-boundary symbols (__bss_start, _edata, _end), which the default linker
# keeps inside, so a map keeps them inside and leaves every other export as it is.
function(suite_short_call_layout target)
  cmake_parse_arguments(L "EXPORT_ALL" "" "" ${ARGN})
  if(NOT SUITE_SHORT_CALL_LAYOUT)
    return()
  endif()
  target_compile_options(${target} PRIVATE -ffunction-sections)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    target_link_options(${target} PRIVATE -fuse-ld=gold -Wl,--section-ordering-file=${SUITE_SHORT_CALL_ORDER})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${SUITE_SHORT_CALL_ORDER})
    if(L_EXPORT_ALL)
      target_link_options(${target} PRIVATE -Wl,--version-script=${SUITE_LINKER_SYMBOLS_MAP})
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${SUITE_LINKER_SYMBOLS_MAP})
    endif()
  endif()
endfunction()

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
# One GoogleTest program, run by CTest as one test. The program lives in a folder of its own, n.d,
# which is also its working directory: what it and the code it tests write beside the host program
# or into the current folder (debug logs, dumps, databases) is no other program's.
function(suite_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;ENVIRONMENT;LABELS" ${ARGN})
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.d)
  file(MAKE_DIRECTORY ${folder})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1 WORKING_DIRECTORY ${folder})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${SUITE_TEST_TIMEOUT})
  endif()
  if(SUITE_SANITIZE)
    list(APPEND T_ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "SUITE_SOURCE_DIR=${PROJECT_SOURCE_DIR};SUITE_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENVIRONMENT}")
  if(T_RESOURCE_LOCK)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  # A failing case of a program that runs pcscd prints the logs of the pcscd runs and libraries it saw.
  # The listener's target may come from a folder added later (testing/ after platform/).
  if("pcscd" IN_LIST T_RESOURCE_LOCK OR "testing_pcsc" IN_LIST T_LIBS)
    target_link_libraries(${T_NAME} PRIVATE $<TARGET_NAME_IF_EXISTS:testing_pcsc_failure_logs>)
  endif()
  suite_finish_tests()
endfunction()

# suite_split_gtest(NAME n PARTS part filter [part filter...])
# Runs the GoogleTest program n, registered as the CTest test n, as several CTest entries so that each
# stays far under the time limit on a busy machine: n_<part> runs the tests its GoogleTest filter
# (positive patterns joined by ':') selects, and n runs every test that no part selects, new ones too.
# Split along test suites: a suite's tests may share state in order. Call it once the test's
# properties are set: the new entries copy them. Entries of one program may run at once: each part
# runs a hard link of the program in a folder of its own, n.d/<part>, which is its working directory;
# the link is named after the entry, so that each entry's GoogleTest report has a name of its own.
function(suite_split_gtest)
  cmake_parse_arguments(S "" "NAME" "PARTS" ${ARGN})
  if(NOT TEST ${S_NAME})
    return()
  endif()
  get_test_property(${S_NAME} ENVIRONMENT environment)
  if(NOT environment)
    set(environment)
  endif()
  get_target_property(folder ${S_NAME} RUNTIME_OUTPUT_DIRECTORY)
  set(selected)
  list(LENGTH S_PARTS count)
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR filter_index "${index} + 1")
    list(GET S_PARTS ${index} part)
    list(GET S_PARTS ${filter_index} filter)
    set(entry ${S_NAME}_${part})
    set(program ${folder}/${part}/${entry})
    file(MAKE_DIRECTORY ${folder}/${part})
    add_custom_command(TARGET ${S_NAME} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E rm -f ${program}
      COMMAND ${CMAKE_COMMAND} -E create_hardlink $<TARGET_FILE:${S_NAME}> ${program}
      VERBATIM)
    add_test(NAME ${entry} COMMAND ${program} --gtest_brief=1 WORKING_DIRECTORY ${folder}/${part})
    foreach(property TIMEOUT RESOURCE_LOCK LABELS RUN_SERIAL)
      get_test_property(${S_NAME} ${property} value)
      if(value)
        set_property(TEST ${entry} PROPERTY ${property} ${value})
      endif()
    endforeach()
    set_property(TEST ${entry} PROPERTY ENVIRONMENT ${environment} "GTEST_FILTER=${filter}")
    list(APPEND selected ${filter})
  endforeach()
  list(JOIN selected ":" others)
  set_property(TEST ${S_NAME} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${others}")
endfunction()

# suite_finish_tests(): at the end of the calling folder's CMakeLists, every test added there learns
# its name and CTest time limit (SUITE_TEST_NAME, SUITE_TEST_TIMEOUT in seconds, from its final
# properties), so that a bounded wait inside it (the machine's pcscd lock) ends before the limit and
# the test command can tell a test that nears its limit; and a test without a working directory gets
# a folder of its own, <test>.d. suite_add_gtest calls it; a folder that adds tests with add_test
# alone calls it itself.
function(suite_finish_tests)
  get_property(scheduled DIRECTORY PROPERTY SUITE_FINISH_TESTS)
  if(NOT scheduled)
    set_property(DIRECTORY PROPERTY SUITE_FINISH_TESTS TRUE)
    cmake_language(DEFER CALL suite_finish_tests_now)
  endif()
endfunction()

function(suite_finish_tests_now)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set(environment "SUITE_TEST_NAME=${test}")
    get_test_property(${test} TIMEOUT limit)
    if(limit)
      list(APPEND environment "SUITE_TEST_TIMEOUT=${limit}")
    endif()
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${environment})
    get_test_property(${test} WORKING_DIRECTORY folder)
    if(NOT folder)
      set(folder ${CMAKE_CURRENT_BINARY_DIR}/${test}.d)
      file(MAKE_DIRECTORY ${folder})
      set_property(TEST ${test} PROPERTY WORKING_DIRECTORY ${folder})
    endif()
  endforeach()
endfunction()

# Installed libraries and programs find the suite's own libraries through a run path relative to
# where they land, so the installed tree works under any prefix without LD_LIBRARY_PATH.
file(RELATIVE_PATH SUITE_BIN_TO_LIB /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
set(SUITE_INSTALL_COMPONENT_RUNTIME runtime)
set(SUITE_INSTALL_COMPONENT_DEVELOPMENT development)

# suite_install_library(target [PRIVATE]): a shared library with a SONAME in the library folder
# (GNUInstallDirs: the multiarch one under /usr). A deliverable keeps its link name (hosts load libX.so); a PRIVATE library (the platform
# stand-ins) is found only through the run path of the suite's own binaries.
# Every library of the suite is resident (-z nodelete): dlclose never unmaps it nor runs its
# destructors, a later dlopen finds the same instance, and its detach runs at process exit only.
function(suite_install_library target)
  cmake_parse_arguments(I "PRIVATE" "" "" ${ARGN})
  target_link_options(${target} PRIVATE -Wl,-z,nodelete)
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  if(I_PRIVATE)
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      COMPONENT ${SUITE_INSTALL_COMPONENT_RUNTIME} NAMELINK_SKIP)
  else()
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      COMPONENT ${SUITE_INSTALL_COMPONENT_RUNTIME})
  endif()
endfunction()

# suite_export_map(target map): the shared library exports only the names its version script lists.
function(suite_export_map target map)
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--version-script=${map})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

# suite_install_program(target): a program in bin.
function(suite_install_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${SUITE_BIN_TO_LIB}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${SUITE_INSTALL_COMPONENT_RUNTIME})
endfunction()

# suite_install_c_interface(target HEADER file DESCRIPTION text [REQUIRES_PRIVATE modules...]
#                           [LIBS_PRIVATE flags...] [VARIABLES name=value...])
# The public C header of a library, installed as include/tokensuite/<name>, and its pkg-config file
# <target>.pc, whose paths are relative to where it is installed.
function(suite_install_c_interface target)
  cmake_parse_arguments(C "" "HEADER;DESCRIPTION" "REQUIRES_PRIVATE;LIBS_PRIVATE;VARIABLES" ${ARGN})
  install(FILES ${C_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tokensuite
    COMPONENT ${SUITE_INSTALL_COMPONENT_DEVELOPMENT})
  file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(PC_NAME ${target})
  set(PC_DESCRIPTION ${C_DESCRIPTION})
  set(PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  list(JOIN C_REQUIRES_PRIVATE ", " PC_REQUIRES_PRIVATE)
  list(JOIN C_LIBS_PRIVATE " " PC_LIBS_PRIVATE)
  list(JOIN C_VARIABLES "\n" PC_VARIABLES)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT ${SUITE_INSTALL_COMPONENT_DEVELOPMENT})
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
          # Room to wait for the machine's pcscd lock (held by another checkout or a shell) first; the
          # wait itself ends before the limit (PcscdLock).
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
