# Included from app/CMakeLists.txt: Quick Share in the application (the controller, its panels,
# the send view, the incoming panel and the settings section). Sources and QML files are globbed.
file(GLOB app_quickshare_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
target_sources(TidewickApp PRIVATE ${app_quickshare_sources})
target_include_directories(TidewickApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
file(GLOB app_quickshare_qml CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/*.qml)
if(app_quickshare_qml)
  qt_target_qml_sources(TidewickApp QML_FILES ${app_quickshare_qml})
endif()
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/quickshare/tests)
