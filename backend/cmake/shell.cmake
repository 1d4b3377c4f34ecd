# Owned by the application-shell work: the GTK/WebKitGTK window, the embedded page and the executable.
# Without the window the executable still serves the headless bridge.
add_executable(kelvane-viewer ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(kelvane-viewer PRIVATE kelvane_viewer_lib)
kv_warnings(kelvane-viewer)
