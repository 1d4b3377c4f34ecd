# Owned by the application-shell work: the GTK/WebKitGTK window, the embedded page and the executable.
# Without the window (KV_WITH_SHELL=OFF) the executable still serves the headless bridge.

# The page's files are stored Brotli-compressed; the library decompresses them when they are served.
pkg_check_modules(KV_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
target_link_libraries(kelvane_viewer_lib PUBLIC PkgConfig::KV_BROTLI)

set(KV_SHELL_SRC ${CMAKE_CURRENT_SOURCE_DIR}/src/shell)

# The page's Content-Security-Policy, kept beside the page (its development servers extend it).
set(KV_CONTENT_POLICY_FILE "${PROJECT_SOURCE_DIR}/web/content-security-policy.txt")
file(READ "${KV_CONTENT_POLICY_FILE}" KV_CONTENT_POLICY)
string(STRIP "${KV_CONTENT_POLICY}" KV_CONTENT_POLICY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KV_CONTENT_POLICY_FILE}")
configure_file(${KV_SHELL_SRC}/content_policy.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/generated/content_policy.cpp @ONLY)

# The shell's platform-independent parts: start-up thread, application context, command gate,
# page server, system-shell plugin. No GTK here, so they are tested in every build.
add_library(kelvane_shell_core STATIC
  ${CMAKE_CURRENT_BINARY_DIR}/generated/content_policy.cpp
  ${KV_SHELL_SRC}/app_context.cpp
  ${KV_SHELL_SRC}/command_gate.cpp
  ${KV_SHELL_SRC}/page_server.cpp
  ${KV_SHELL_SRC}/picture_choice.cpp
  ${KV_SHELL_SRC}/process_arguments.cpp
  ${KV_SHELL_SRC}/rendering_choice.cpp
  ${KV_SHELL_SRC}/startup_thread.cpp
  ${KV_SHELL_SRC}/system_shell_plugin.cpp
  ${KV_SHELL_SRC}/window_placement.cpp)
target_link_libraries(kelvane_shell_core PUBLIC kelvane_viewer_lib)
kv_warnings(kelvane_shell_core)

add_executable(kelvane-viewer ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(kelvane-viewer PRIVATE kelvane_viewer_lib kelvane_shell_core)
kv_warnings(kelvane-viewer)

if(KV_WITH_SHELL)
  pkg_check_modules(KV_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  pkg_check_modules(KV_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

  # The built page (npm run build in web/). Every file under it is embedded.
  set(KV_PAGE_DIST "${PROJECT_SOURCE_DIR}/web/dist" CACHE PATH "The built page to embed in the executable")
  file(GLOB_RECURSE KV_PAGE_FILES CONFIGURE_DEPENDS "${KV_PAGE_DIST}/*")
  if(NOT KV_PAGE_FILES)
    message(WARNING "${KV_PAGE_DIST} is empty: build the page (npm run build in web/) before kelvane-viewer")
  endif()

  add_executable(kv_embed_page ${KV_SHELL_SRC}/build_tools/embed_page.cpp)
  target_link_libraries(kv_embed_page PRIVATE PkgConfig::KV_BROTLI)
  kv_warnings(kv_embed_page)
  add_executable(kv_embed_icon ${KV_SHELL_SRC}/build_tools/embed_icon.cpp)
  target_link_libraries(kv_embed_icon PRIVATE PkgConfig::KV_PIXBUF)
  kv_warnings(kv_embed_icon)

  set(KV_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated)
  file(MAKE_DIRECTORY ${KV_GENERATED})
  set(KV_ICON_32 ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png)
  add_custom_command(
    OUTPUT ${KV_GENERATED}/embedded_page.cpp
    COMMAND kv_embed_page ${KV_PAGE_DIST} ${KV_GENERATED}/embedded_page.cpp
    DEPENDS kv_embed_page ${KV_PAGE_FILES}
    COMMENT "Compressing and embedding the page from ${KV_PAGE_DIST}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${KV_GENERATED}/window_icon.cpp
    COMMAND kv_embed_icon ${KV_ICON_32} ${KV_GENERATED}/window_icon.cpp
    DEPENDS kv_embed_icon ${KV_ICON_32}
    COMMENT "Embedding the window icon"
    VERBATIM)

  # The page's files as built into the executable (also read back by a test).
  add_library(kv_embedded_page STATIC ${KV_GENERATED}/embedded_page.cpp)
  target_link_libraries(kv_embedded_page PUBLIC kelvane_viewer_lib)

  # GLib's log messages through our logger; a library of its own so its test needs no display.
  pkg_check_modules(KV_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  add_library(kelvane_glib_log STATIC ${KV_SHELL_SRC}/glib_log.cpp)
  target_link_libraries(kelvane_glib_log PUBLIC kelvane_viewer_lib PkgConfig::KV_GLIB)
  kv_warnings(kelvane_glib_log)

  # Paints the native picture with cairo; tested without a display.
  pkg_check_modules(KV_CAIRO REQUIRED IMPORTED_TARGET cairo)
  add_library(kelvane_picture_paint STATIC ${KV_SHELL_SRC}/picture_painter.cpp)
  target_link_libraries(kelvane_picture_paint PUBLIC kelvane_viewer_lib PkgConfig::KV_CAIRO)
  kv_warnings(kelvane_picture_paint)

  add_library(kelvane_shell STATIC
    ${KV_SHELL_SRC}/shell.cpp
    ${KV_SHELL_SRC}/gtk_picture_host.cpp
    ${KV_SHELL_SRC}/gtk_picture_layout.cpp
    ${KV_SHELL_SRC}/gtk_picture_view.cpp
    ${KV_SHELL_SRC}/gtk_web_shell.cpp
    ${KV_SHELL_SRC}/gtk_page_scheme.cpp
    ${KV_SHELL_SRC}/gtk_script_bridge.cpp
    ${KV_SHELL_SRC}/gtk_menu.cpp
    ${KV_SHELL_SRC}/gtk_window_memory.cpp
    ${KV_SHELL_SRC}/gtk_downloads.cpp
    ${KV_SHELL_SRC}/gtk_folder_chooser.cpp
    ${KV_GENERATED}/window_icon.cpp)
  target_link_libraries(kelvane_shell PUBLIC kelvane_shell_core kelvane_glib_log kelvane_picture_paint kv_embedded_page
    PkgConfig::KV_GTK)
  kv_warnings(kelvane_shell)
  target_link_libraries(kelvane-viewer PRIVATE kelvane_shell)

  # Figures of the real window's bridge (run it under a display); built on request only.
  add_executable(window_bridge_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/window_bridge_bench.cpp)
  target_link_libraries(window_bridge_bench PRIVATE kelvane_shell)
  kv_warnings(window_bridge_bench)
else()
  target_sources(kelvane-viewer PRIVATE ${KV_SHELL_SRC}/no_window.cpp)
endif()

if(KV_WITH_TESTS)
  set(KV_SHELL_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell)
  function(kv_shell_test name)
    add_executable(${name} ${KV_SHELL_TESTS}/${name}.cpp ${ARGN})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE kelvane_viewer_lib GTest::gtest_main)
    kv_warnings(${name})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300
      ENVIRONMENT "KV_SOURCE_DIR=${PROJECT_SOURCE_DIR};KV_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endfunction()

  # Each scenario of a window test binary is a test of its own (<binary>.<Suite>.<Test>), with its
  # own time limit and its own virtual display, one at a time: a slow or stuck scenario fails alone
  # instead of using up the others' time. The scenarios are listed from the binary when ctest runs.
  include(GoogleTest)
  function(kv_window_scenarios target)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
      "env;KV_SOURCE_DIR=${PROJECT_SOURCE_DIR};KV_BINARY_DIR=${PROJECT_BINARY_DIR};xvfb-run;-a;-s;-screen 0 1400x1000x24")
    gtest_discover_tests(${target} TEST_PREFIX "${target}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE)
  endfunction()

  kv_shell_test(asset_lookup_test)
  target_link_libraries(asset_lookup_test PRIVATE kv_test_support)
  kv_shell_test(shell_core_test)
  target_link_libraries(shell_core_test PRIVATE kelvane_shell_core)

  if(KV_WITH_SHELL)
    kv_shell_test(glib_log_test)
    target_link_libraries(glib_log_test PRIVATE kelvane_glib_log)

    kv_shell_test(embedded_page_test)
    target_link_libraries(embedded_page_test PRIVATE kelvane_shell_core kv_embedded_page)
    target_compile_definitions(embedded_page_test PRIVATE KV_PAGE_DIST="${KV_PAGE_DIST}")

    kv_shell_test(picture_painter_test)
    target_link_libraries(picture_painter_test PRIVATE kelvane_picture_paint)

    # The picture above the web view, read back from the X server; the fixture is the window's
    # layout with a test page, fed pictures directly.
    add_executable(window_picture_fixture ${KV_SHELL_TESTS}/window_picture_fixture.cpp ${KV_LARGE_BLOCK_COUNT})
    target_link_libraries(window_picture_fixture PRIVATE kelvane_shell kv_test_support)
    kv_warnings(window_picture_fixture)
    pkg_check_modules(KV_X11 REQUIRED IMPORTED_TARGET x11)
    add_executable(window_picture_test ${KV_SHELL_TESTS}/window_picture_test.cpp)
    target_link_libraries(window_picture_test PRIVATE kv_test_support PkgConfig::KV_X11 GTest::gtest_main)
    target_compile_definitions(window_picture_test PRIVATE KV_PICTURE_FIXTURE="$<TARGET_FILE:window_picture_fixture>")
    add_dependencies(window_picture_test window_picture_fixture)
    kv_warnings(window_picture_test)
    kv_window_scenarios(window_picture_test)

    # The real window driven by WebKitWebDriver, on a virtual display of its own.
    add_executable(window_e2e_test ${KV_SHELL_TESTS}/window_e2e_test.cpp ${KV_SHELL_TESTS}/webdriver_session.cpp)
    target_include_directories(window_e2e_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(window_e2e_test PRIVATE kelvane_viewer_lib GTest::gtest_main)
    target_compile_definitions(window_e2e_test PRIVATE KV_VIEWER_BINARY="$<TARGET_FILE:kelvane-viewer>")
    add_dependencies(window_e2e_test kelvane-viewer)
    kv_warnings(window_e2e_test)
    kv_window_scenarios(window_e2e_test)
  endif()
endif()

# The window against the demo server and its media agent: sign-in, the machine list, a live session.
if(KV_WITH_TESTS AND KV_WITH_SHELL AND KV_WITH_DEMO)
  add_executable(window_session_e2e_test
    ${KV_SHELL_TESTS}/window_session_e2e_test.cpp ${KV_SHELL_TESTS}/webdriver_session.cpp)
  target_link_libraries(window_session_e2e_test PRIVATE kv_test_support PkgConfig::KV_X11 GTest::gtest_main)
  target_compile_definitions(window_session_e2e_test PRIVATE KV_VIEWER_BINARY="$<TARGET_FILE:kelvane-viewer>")
  add_dependencies(window_session_e2e_test kelvane-viewer)
  kv_warnings(window_session_e2e_test)
  kv_window_scenarios(window_session_e2e_test)

  # The page's form controls as the window draws them, read back from the X server.
  add_executable(window_controls_look_test
    ${KV_SHELL_TESTS}/window_controls_look_test.cpp ${KV_SHELL_TESTS}/webdriver_session.cpp)
  target_link_libraries(window_controls_look_test PRIVATE kv_test_support PkgConfig::KV_X11 GTest::gtest_main)
  target_compile_definitions(window_controls_look_test PRIVATE KV_VIEWER_BINARY="$<TARGET_FILE:kelvane-viewer>")
  add_dependencies(window_controls_look_test kelvane-viewer)
  kv_warnings(window_controls_look_test)
  add_test(NAME window_controls_look_test
    COMMAND xvfb-run -a -s "-screen 0 1400x1000x24" $<TARGET_FILE:window_controls_look_test>)
  set_tests_properties(window_controls_look_test PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE
    ENVIRONMENT "KV_SOURCE_DIR=${PROJECT_SOURCE_DIR};KV_BINARY_DIR=${PROJECT_BINARY_DIR}")
endif()
