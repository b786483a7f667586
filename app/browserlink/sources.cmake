# Included from app/CMakeLists.txt: the browser link's controller, presenter and views. C++
# sources are globbed; QML files are globbed too, each one type of the module "Tidewick.App".
file(GLOB app_browserlink_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
target_sources(TidewickApp PRIVATE ${app_browserlink_sources})
target_include_directories(TidewickApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
file(GLOB app_browserlink_qml CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/*.qml)
if(app_browserlink_qml)
  qt_target_qml_sources(TidewickApp QML_FILES ${app_browserlink_qml})
endif()
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/browserlink/tests)
