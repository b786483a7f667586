# Included from app/CMakeLists.txt: the history window, its controller and rows. C++ sources
# and QML files are globbed, each QML file one type of the module "Tidewick.App".
file(GLOB app_history_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
target_sources(TidewickApp PRIVATE ${app_history_sources})
target_include_directories(TidewickApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
file(GLOB app_history_qml CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/*.qml)
if(app_history_qml)
  qt_target_qml_sources(TidewickApp QML_FILES ${app_history_qml})
endif()
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/history/tests)
