# Included from app/CMakeLists.txt: software updates. The updater's state and its framework (the
# appcast feed over HTTPS, Ed25519-verified packages handed to the desktop's installer), the
# Updates section of the settings, the tray's update row and badge, and the updater's window.
file(GLOB app_updates_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
target_sources(TidewickApp PRIVATE ${app_updates_sources})
# Compiled on their own: the TLS and Asio headers stay out of the other folders' unity files.
set_source_files_properties(${app_updates_sources} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_include_directories(TidewickApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
file(GLOB app_updates_qml CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/*.qml)
qt_target_qml_sources(TidewickApp QML_FILES ${app_updates_qml})

# The build's update settings. Without a base address (the default: a Debian package is
# updated by its package manager) the updater stays off and the settings say why. A base must
# be an absolute https address ending in "/"; the feed is <base>tidewick/appcast.xml. The
# public key is the standard base64 of the 32-byte Ed25519 key that signs the packages.
set(TIDEWICK_UPDATE_BASE "" CACHE STRING "The maker's update base address (empty: no updates)")
set(TIDEWICK_UPDATE_FEED_URL "" CACHE STRING "The update feed, when not built from the base")
set(TIDEWICK_UPDATE_PUBLIC_KEY "" CACHE STRING "Base64 Ed25519 public key of the update packages")
if(TIDEWICK_UPDATE_BASE)
  if(NOT TIDEWICK_UPDATE_BASE MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/([^ ]*/)?$")
    message(FATAL_ERROR "TIDEWICK_UPDATE_BASE must be an https address ending in '/': ${TIDEWICK_UPDATE_BASE}")
  endif()
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/update_setup.cpp APPEND PROPERTY
               COMPILE_DEFINITIONS TIDEWICK_UPDATE_BASE="${TIDEWICK_UPDATE_BASE}")
endif()
set(update_info_entries "")
if(TIDEWICK_UPDATE_FEED_URL)
  list(APPEND update_info_entries "  \"TidewickUpdateFeedURL\": \"${TIDEWICK_UPDATE_FEED_URL}\"")
endif()
if(TIDEWICK_UPDATE_PUBLIC_KEY)
  list(APPEND update_info_entries "  \"TidewickUpdatePublicKey\": \"${TIDEWICK_UPDATE_PUBLIC_KEY}\"")
endif()
list(JOIN update_info_entries ",\n" update_info_body)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/updates/update_info.json
     CONTENT "{\n${update_info_body}\n}\n")
qt_add_resources(TidewickApp tidewick_update_info PREFIX /tidewick BASE ${CMAKE_CURRENT_BINARY_DIR}/updates
                 FILES ${CMAKE_CURRENT_BINARY_DIR}/updates/update_info.json)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/updates/tests)
