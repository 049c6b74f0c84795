# The Windows build's tests (included from tests/CMakeLists.txt): the test programs of the SDK,
# the host library and the plug-in, cross-built and run under Wine (the toolchain's emulator),
# one ctest per program, which starts Wine once; and the plug-in DLL's export table read on the
# build machine. The program and the tests that need it are Linux-only; the capture readers are
# built (without sigrok sessions) for the DLL test on the bundled capture.

# GoogleTest from Debian's sources (the googletest package), built with the cross compiler.
find_path(KORVEL_GOOGLETEST_SOURCE_DIR googletest/CMakeLists.txt PATHS /usr/src/googletest
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KORVEL_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Shared builders and fixtures; the zip archives' writer (zlib) serves only the readers' tests.
add_library(korvel_test_support STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/support/capture_builder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/frame_store.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/paths.cpp
)
target_include_directories(korvel_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(korvel_test_support PUBLIC Korvel::host Korvel::analyzer GTest::gtest)
target_compile_definitions(korvel_test_support PUBLIC
  KORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  KORVEL_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
  KORVEL_BINARY_DIR="${CMAKE_BINARY_DIR}"
  KORVEL_PLUGIN_PATH="$<TARGET_FILE:korvel_plugin>"
  KORVEL_PROGRAM_PATH="")
add_dependencies(korvel_test_support korvel_plugin)

find_package(nlohmann_json REQUIRED)
function(korvel_add_windows_test name)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE korvel_test_support GTest::gtest_main ${ARGN})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

korvel_add_windows_test(plugin_dll_test Korvel::readers)
korvel_add_windows_test(host_capture_test)
if(KORVEL_CHECKED)
  target_compile_definitions(host_capture_test PRIVATE KORVEL_CHECKED=1)
endif()
korvel_add_windows_test(host_settings_test)
korvel_add_windows_test(trf7970a_test Korvel::trf7970a Korvel::analyzer)
korvel_add_windows_test(decoder_test Korvel::trf7970a Korvel::analyzer)
korvel_add_windows_test(settings_test Korvel::settings Korvel::analyzer)
korvel_add_windows_test(capture_test Korvel::analyzer)
korvel_add_windows_test(simulation_test Korvel::analyzer)
korvel_add_windows_test(results_test Korvel::analyzer)
korvel_add_windows_test(export_test Korvel::analyzer)
korvel_add_windows_test(concurrency_test Korvel::analyzer)
korvel_add_windows_test(radio_test Korvel::radio nlohmann_json::nlohmann_json)
korvel_add_windows_test(radio_export_test Korvel::analyzer nlohmann_json::nlohmann_json)
korvel_add_windows_test(pcapng_test Korvel::radio nlohmann_json::nlohmann_json)

# Every public header of the SDK and the host compiles on its own, as its DLL's user includes it.
file(GLOB KORVEL_PUBLIC_HEADERS CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/sdk/include/sdk/*.h ${PROJECT_SOURCE_DIR}/host/include/host/*.h)
set(KORVEL_HEADER_CHECKS)
foreach(header ${KORVEL_PUBLIC_HEADERS})
  string(REGEX REPLACE "^.*/include/" "" included ${header})
  string(MAKE_C_IDENTIFIER ${included} stem)
  set(check ${CMAKE_CURRENT_BINARY_DIR}/header_checks/${stem}.cpp)
  file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${included}\"\n#include \"${included}\"\n")
  list(APPEND KORVEL_HEADER_CHECKS ${check})
endforeach()
add_library(sdk_headers_compile OBJECT ${KORVEL_HEADER_CHECKS})
target_link_libraries(sdk_headers_compile PRIVATE Korvel::host)

# The plug-in DLL's export table holds the three entry points alone.
find_program(KORVEL_MINGW_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
add_test(NAME dll_exports_test
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/dll_exports_test.sh ${KORVEL_MINGW_OBJDUMP}
                 $<TARGET_FILE:korvel_plugin>)

# The zip of `make package-windows`, unpacked, holds everything the plug-in needs.
add_test(NAME package_windows_test
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/package_windows_test.sh ${CMAKE_BINARY_DIR}
                 ${PROJECT_SOURCE_DIR})
set_tests_properties(package_windows_test PROPERTIES TIMEOUT 300)
