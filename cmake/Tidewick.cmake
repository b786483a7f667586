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
  target_compile_options(tidewick_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                    -fno-sanitize-recover=undefined)
  target_link_options(tidewick_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(tidewick_options INTERFACE ${PROJECT_SOURCE_DIR})
# Standalone Asio (Debian's libasio-dev), no Boost.
target_compile_definitions(tidewick_options INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)

# tidewick_library(NAME [DEPS ...]): a static library from every .cpp in the calling folder.
# New files need no edit here.
function(tidewick_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC tidewick_options ${ARG_DEPS})
endfunction()

# tidewick_tests(NAME LABEL [DEPS ...]): one GoogleTest program from every .cpp in the calling
# tests/ folder, registered with CTest under LABEL. Tests run with a pinned locale and zone.
function(tidewick_tests name label)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE tidewick_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <nlohmann/json.hpp> <asio.hpp>)
  target_compile_definitions(${name} PRIVATE
    TIDEWICK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    TIDEWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label}
               ENVIRONMENT "LC_ALL=en_US.UTF-8;TZ=UTC;ASAN_OPTIONS=detect_leaks=1"
               TIMEOUT 120)
endfunction()
