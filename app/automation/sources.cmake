# Included from app/CMakeLists.txt: the automation front ends (the control socket's handlers, the
# hand-off controller, the session-bus actions, the command-line tool's installer and the
# Automation settings page's model). C++ sources are globbed.
file(GLOB app_automation_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
target_sources(TidewickApp PRIVATE ${app_automation_sources})
target_include_directories(TidewickApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/automation/tests)
