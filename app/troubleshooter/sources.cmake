# The network troubleshooter (troubleshooter/): its checks and their model in C++, the sheet
# that shows them in QML.
file(GLOB app_troubleshooter_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/*.h)
target_sources(TidewickApp PRIVATE ${app_troubleshooter_sources})
target_include_directories(TidewickApp PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/troubleshooter)
qt_target_qml_sources(TidewickApp
  QML_FILES
    troubleshooter/TroubleshooterView.qml troubleshooter/CheckRow.qml)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/troubleshooter/tests)
