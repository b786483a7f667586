# Included from app/CMakeLists.txt: the sending interface's C++ sources, globbed.
file(GLOB app_sending_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
target_sources(TidewickApp PRIVATE ${app_sending_sources})
