# Shared build settings and helpers for every folder.

find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)

# Compile options every Tidewick target gets.
add_library(tidewick_options INTERFACE)
target_compile_options(tidewick_options INTERFACE -Wall -Wextra -Wpedantic)
if(TIDEWICK_WERROR)
  target_compile_options(tidewick_options INTERFACE -Werror)
endif()
if(TIDEWICK_SANITIZE)
  # The vtable check is left out: it probes memory through a pipe and so reports sound objects
  # as broken whenever the process is out of descriptors, which the server's tests provoke.
  # GCC leaves a float converted to an integer it cannot hold out of "undefined"; peers send
  # numbers as doubles, so check it too.
  target_compile_options(tidewick_options INTERFACE
                         -fsanitize=address,undefined,float-cast-overflow -fno-sanitize=vptr
                         -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined,float-cast-overflow)
  target_link_options(tidewick_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()
# What the test programs' own sources compile with. UBSan's null and alignment checks instrument
# every member access and make the gtest-heavy test sources compile about 40 % slower on their
# own, and their line tables cost a fifth more again; the test sources leave both out (a failed
# expectation names its file and line itself), the product code they run keeps every check and
# its line tables. A later -fsanitize=undefined turns the checks back on, so these options must
# come after tidewick_options': test programs link this target last, and it does not link
# tidewick_options itself (that would put its own options first).
add_library(tidewick_test_options INTERFACE)
if(TIDEWICK_SANITIZE)
  target_compile_options(tidewick_test_options INTERFACE -fno-sanitize=null,alignment)
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  target_compile_options(tidewick_test_options INTERFACE -g0)
endif()
# A unity build includes sources into one file, so GCC takes every type of a source's anonymous
# namespace for a header's and warns about coroutine frames that hold one.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tidewick_options INTERFACE -Wno-subobject-linkage)
endif()
# Debug information and __FILE__ (assertions, test failures) name paths relative to the checkout,
# so that a clone elsewhere on the same machine produces the same objects and hits the compiler
# cache: a unity chunk includes its sources by absolute path, which the cache cannot rewrite.
# Every target takes it, the ones Qt generates too.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
target_include_directories(tidewick_options INTERFACE ${PROJECT_SOURCE_DIR})
# Standalone Asio (Debian's libasio-dev), no Boost. Asio decides between aligned_alloc and
# operator new by what the standard library has declared before its first header: fixed here, or
# translation units that include Asio first would free other units' coroutine frames wrongly.
target_compile_definitions(tidewick_options INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                                                      ASIO_HAS_STD_ALIGNED_ALLOC=1)
# Asio 1.22 looks for clang's coroutines in <experimental/coroutine> only; clang 14 has the
# standard ones with libstdc++'s <coroutine>.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(tidewick_options INTERFACE ASIO_HAS_CO_AWAIT=1)
  # Clang 14's function-type check cannot assemble some coroutines ("Cannot represent a
  # difference across sections"); g++ has no such check, so nothing is lost against it.
  if(TIDEWICK_SANITIZE)
    target_compile_options(tidewick_options INTERFACE -fno-sanitize=function)
  endif()
endif()

# tidewick_installed_program(TARGET): a program the install tree and the package ship. Under
# the sanitizers every check site's data holds pointers, which leaves millions of relative
# relocations: GNU ld packs them (mold here marks the packed table in a way glibc refuses), so the
# instrumented programs are a quarter smaller, start sooner and dpkg-shlibdeps reads them in
# seconds instead of minutes.
include(CheckLinkerFlag)
if(TIDEWICK_SANITIZE)
  check_linker_flag(CXX "-fuse-ld=bfd;-Wl,-z,pack-relative-relocs" TIDEWICK_HAVE_PACKED_RELOCS)
endif()
function(tidewick_installed_program target)
  if(TIDEWICK_SANITIZE AND TIDEWICK_HAVE_PACKED_RELOCS)
    target_link_options(${target} PRIVATE -fuse-ld=bfd -Wl,-z,pack-relative-relocs)
  endif()
  install(TARGETS ${target} ${ARGN})
endfunction()

# tidewick_library(NAME [DEPS ...]): a static library from every .cpp in the calling folder.
# New files need no edit here.
function(tidewick_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC tidewick_options ${ARG_DEPS})
endfunction()

# tidewick_tests(NAME LABEL [SERIAL] [TIMEOUT SECONDS] [DEPS ...]): one GoogleTest program from every .cpp in the calling
# tests/ folder, registered with CTest under LABEL. Tests run with a pinned locale and zone.
function(tidewick_tests name label)
  if(NOT TIDEWICK_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "QT;SERIAL" "TIMEOUT" "DEPS;SPLIT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    # The gibibyte transfers run under the sanitizers on two cores: give them room.
    set(ARG_TIMEOUT 300)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(ARG_QT)
    tidewick_qt_tests(${name} ${label} "${sources}" ${ARG_TIMEOUT} "${ARG_SPLIT}" ${ARG_DEPS})
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE tidewick_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                                      tidewick_test_options)
  # Every test program takes the one precompiled header built for the first.
  if(TARGET tidewick_test_pch)
    target_precompile_headers(${name} REUSE_FROM tidewick_test_pch)
  else()
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <nlohmann/json.hpp> <asio.hpp>)
  endif()
  # The test programs find the checkout through TIDEWICK_SOURCE_DIR (set by the test preset, or
  # found from the program's own place) and their folder relative to it: no absolute path is
  # compiled in, so another clone hits the compiler cache. gtest_discover_tests passes only the
  # first item of an ENVIRONMENT list, so the rest of the test environment lives in the preset.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE TIDEWICK_TEST_FOLDER="${folder}")
  # SERIAL: whole-system tests that load every core run alone, not beside each other.
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # Listing the cases starts an instrumented program; on a busy machine that outlasts 5 s.
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label}
               ENVIRONMENT "LC_ALL=en_US.UTF-8"
               TIMEOUT ${ARG_TIMEOUT}
               RUN_SERIAL ${serial})
endfunction()

# tidewick_tests(NAME LABEL QT [TIMEOUT SECONDS] DEPS ...): a Qt test program with its own main()
# (it makes the QGuiApplication). Starting an ASan Qt program costs seconds, so the whole program
# is ONE CTest test, not one per case; it runs on the offscreen platform with the software scene
# graph.
# SPLIT names cases that take minutes: each runs as a CTest test of its own (NAME_Case, three times
# the time limit), beside the rest of the program, so that no one test holds all of them.
function(tidewick_qt_tests name label sources timeout split)
  add_executable(${name} ${sources})
  # No precompiled header: with one Qt test program per folder and unity builds, precompiling
  # the Qt headers costs more than it saves (about a minute of a 2-core CI run).
  target_link_libraries(${name} PRIVATE tidewick_options ${ARGN} GTest::gtest GTest::gmock tidewick_test_options)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE TIDEWICK_TEST_FOLDER="${folder}")
  set(environment "LC_ALL=en_US.UTF-8;QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
  if(split)
    list(JOIN split ":" others)
    add_test(NAME ${name} COMMAND ${name} --gtest_filter=-${others})
    foreach(case IN LISTS split)
      string(REGEX REPLACE "^.*\\." "" short "${case}")
      math(EXPR long "${timeout} * 3")
      add_test(NAME ${name}_${short} COMMAND ${name} --gtest_filter=${case})
      set_tests_properties(${name}_${short} PROPERTIES LABELS ${label} ENVIRONMENT "${environment}"
                           TIMEOUT ${long} COST 120)
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS ${label}
    ENVIRONMENT "${environment}"
    TIMEOUT ${timeout}
    # A whole Qt program takes a minute where a case takes a second: started first, so a
    # fresh run (no timings from an earlier one) does not end on a queue of them.
    COST 60)
endfunction()

# The precompiled header every test program shares: built once, with the same flags and
# dependencies as the test programs themselves.
function(tidewick_test_pch)
  if(NOT TIDEWICK_TESTS)
    return()
  endif()
  add_library(tidewick_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
  target_link_libraries(tidewick_test_pch PRIVATE tidewick_options ${ARGN} GTest::gtest GTest::gmock
                                               tidewick_test_options)
  target_precompile_headers(tidewick_test_pch PRIVATE <gtest/gtest.h> <nlohmann/json.hpp> <asio.hpp>)
endfunction()
