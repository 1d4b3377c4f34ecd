# Small fixtures shared by the tests (loopback servers, helpers).
file(GLOB KV_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
add_library(kv_test_support STATIC ${KV_TEST_SUPPORT} ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/empty.cpp)
target_include_directories(kv_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(kv_test_support PUBLIC kelvane_viewer_lib GTest::gtest GTest::gmock)
kv_warnings(kv_test_support)

# One executable per *_test.cpp in tests/ (not tests/shell, which needs the window).
file(GLOB KV_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
foreach(test_source ${KV_TESTS})
  get_filename_component(test_name ${test_source} NAME_WE)
  add_executable(${test_name} ${test_source})
  target_link_libraries(${test_name} PRIVATE kv_test_support GTest::gtest_main)
  kv_warnings(${test_name})
  add_test(NAME ${test_name} COMMAND ${test_name})
  set_tests_properties(${test_name} PROPERTIES TIMEOUT 300
    ENVIRONMENT "KV_SOURCE_DIR=${PROJECT_SOURCE_DIR};KV_BINARY_DIR=${PROJECT_BINARY_DIR}")
endforeach()

if(TARGET picture_native_test)
  target_sources(picture_native_test PRIVATE ${KV_LARGE_BLOCK_COUNT})
endif()

# The headless bridge test runs the built executable.
if(TARGET headless_test)
  add_dependencies(headless_test kelvane-viewer)
  target_compile_definitions(headless_test PRIVATE KV_VIEWER_BINARY="$<TARGET_FILE:kelvane-viewer>")
endif()
# So does the command line's test, with the demo server's.
if(TARGET command_line_test)
  add_dependencies(command_line_test kelvane-viewer)
  target_compile_definitions(command_line_test PRIVATE
    KV_VIEWER_BINARY="$<TARGET_FILE:kelvane-viewer>" KV_PROJECT_VERSION="${PROJECT_VERSION}")
endif()
# So does the development bridge's process test.
if(TARGET dev_bridge_process_test)
  add_dependencies(dev_bridge_process_test kelvane-viewer)
  target_compile_definitions(dev_bridge_process_test PRIVATE KV_VIEWER_BINARY="$<TARGET_FILE:kelvane-viewer>")
endif()
