# Included from app/CMakeLists.txt: C++ sources are globbed; QML files are globbed too, each file
# one type of the module "Tidewick.App" named after it.
file(GLOB app_mainwindow_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
target_sources(TidewickApp PRIVATE ${app_mainwindow_sources})
target_include_directories(TidewickApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
file(GLOB app_mainwindow_qml CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/*.qml)
# The palette's colours for a view environment, one object for every view.
set_source_files_properties(mainwindow/DiruzizPalette.qml PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
# The File menu's insertion of other parts' commands.
set_source_files_properties(mainwindow/FileMenu.qml PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
if(app_mainwindow_qml)
  qt_target_qml_sources(TidewickApp QML_FILES ${app_mainwindow_qml})
endif()
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/mainwindow/tests)
# QR codes (qr_code.*): libqrencode.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
target_link_libraries(TidewickApp PRIVATE PkgConfig::QRENCODE)
