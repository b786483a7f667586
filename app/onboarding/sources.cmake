# Included from app/CMakeLists.txt: the first-run walk-through, the maker's links, the Help menu
# and the about window. C++ sources and QML files are globbed, each QML file one type of the
# module "Tidewick.App" named after it.
file(GLOB app_onboarding_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
target_sources(TidewickApp PRIVATE ${app_onboarding_sources})
target_include_directories(TidewickApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
file(GLOB app_onboarding_qml CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/*.qml)
if(app_onboarding_qml)
  qt_target_qml_sources(TidewickApp QML_FILES ${app_onboarding_qml})
endif()
# The application's icon, shown by the about window.
qt_target_qml_sources(TidewickApp RESOURCES tidewick.svg)

# The maker's web base address: every help link is built on it. It must be an absolute https
# address ending in "/"; anything else stops the configuration here rather than the program.
set(TIDEWICK_MAKER_WEB_BASE "https://quillion.example/" CACHE STRING "The maker's web base address")
if(NOT TIDEWICK_MAKER_WEB_BASE MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/([^ ]*/)?$")
  message(FATAL_ERROR "TIDEWICK_MAKER_WEB_BASE must be an https address ending in '/': ${TIDEWICK_MAKER_WEB_BASE}")
endif()
# What the about window reads: the version, the build and the copyright line.
set(TIDEWICK_BUILD_NUMBER "${PROJECT_VERSION}" CACHE STRING "The build shown after the version")
set(TIDEWICK_COPYRIGHT "Copyright \\u00a9 Quillion" CACHE STRING "The about window's copyright line")
configure_file(${CMAKE_CURRENT_LIST_DIR}/app_info.json.in ${CMAKE_CURRENT_BINARY_DIR}/onboarding/app_info.json @ONLY)
qt_add_resources(TidewickApp tidewick_app_info PREFIX /tidewick BASE ${CMAKE_CURRENT_BINARY_DIR}/onboarding
                 FILES ${CMAKE_CURRENT_BINARY_DIR}/onboarding/app_info.json)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/maker_links.cpp PROPERTIES
                            COMPILE_DEFINITIONS TIDEWICK_MAKER_WEB_BASE="${TIDEWICK_MAKER_WEB_BASE}")
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/onboarding/tests)
