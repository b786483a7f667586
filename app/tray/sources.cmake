# Included from app/CMakeLists.txt: the tray icon and its popover. C++ sources and QML files are
# globbed; each QML file is one type of the module "Tidewick.App" named after it.
file(GLOB app_tray_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
target_sources(TidewickApp PRIVATE ${app_tray_sources})
target_include_directories(TidewickApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
file(GLOB app_tray_qml CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/*.qml)
if(app_tray_qml)
  qt_target_qml_sources(TidewickApp QML_FILES ${app_tray_qml})
endif()
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/tray/tests)
