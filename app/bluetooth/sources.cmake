# Included from app/CMakeLists.txt: Bluetooth sending (the controller, the paired devices and
# their service lookup over BlueZ and libbluetooth, the RFCOMM channel, the send panel, the menu
# command and the settings section). C++ and QML files are globbed.
file(GLOB app_bluetooth_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
target_sources(TidewickApp PRIVATE ${app_bluetooth_sources})
target_include_directories(TidewickApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
file(GLOB app_bluetooth_qml CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/*.qml)
if(app_bluetooth_qml)
  qt_target_qml_sources(TidewickApp QML_FILES ${app_bluetooth_qml})
endif()
# SDP queries and RFCOMM addresses: libbluetooth.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BLUEZLIB REQUIRED IMPORTED_TARGET bluez)
target_link_libraries(TidewickApp PRIVATE PkgConfig::BLUEZLIB)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/bluetooth/tests)
