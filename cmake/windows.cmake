# The Windows build's own settings: DLLs named as Windows names them (KorvelAnalyzer.dll,
# korvel_sdk.dll, korvel_host.dll), the MinGW runtime DLLs beside them in bin/ (the test programs
# under Wine and the zip need them), the header-only JSON library from the build machine, and
# `package_windows`, the zip of the DLLs and the README.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")

# The C++ runtime is linked as DLLs, one copy that the SDK, the host library and the plug-in
# share (memory and exceptions cross between them).
set(KORVEL_WINDOWS_RUNTIME)
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "the MinGW runtime ${runtime} is not found by ${CMAKE_CXX_COMPILER}")
  endif()
  file(REAL_PATH "${found}" found)
  file(COPY ${found} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  list(APPEND KORVEL_WINDOWS_RUNTIME ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${runtime})
endforeach()

# nlohmann/json is headers only: the build machine's copy serves, through a package of the
# build folder's that names only its headers (the machine's /usr/include must not be searched).
find_path(KORVEL_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(KORVEL_WINDOWS_PACKAGES ${CMAKE_BINARY_DIR}/windows-packages)
file(COPY ${KORVEL_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann
     DESTINATION ${KORVEL_WINDOWS_PACKAGES}/include)
file(CONFIGURE OUTPUT ${KORVEL_WINDOWS_PACKAGES}/nlohmann_json/nlohmann_jsonConfig.cmake
     CONTENT [=[
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../include")
endif()
]=] @ONLY)
set(nlohmann_json_DIR ${KORVEL_WINDOWS_PACKAGES}/nlohmann_json CACHE PATH "" FORCE)

# `make package-windows`: korvel-VERSION-windows-x86_64.zip in the build folder.
set(KORVEL_WINDOWS_ZIP_NAME korvel-${PROJECT_VERSION}-windows-x86_64)
set(KORVEL_WINDOWS_ZIP_STAGE ${CMAKE_BINARY_DIR}/package/${KORVEL_WINDOWS_ZIP_NAME})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
add_custom_target(package_windows
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KORVEL_WINDOWS_ZIP_STAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVEL_WINDOWS_ZIP_STAGE}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:korvel_plugin> $<TARGET_FILE:korvel_sdk>
          $<TARGET_FILE:korvel_host> ${KORVEL_WINDOWS_RUNTIME} ${PROJECT_SOURCE_DIR}/README.md
          ${KORVEL_WINDOWS_ZIP_STAGE}
  # Debian's runtime DLLs carry their debugging sections, twenty megabytes of them.
  COMMAND ${CMAKE_STRIP} --strip-debug ${KORVEL_WINDOWS_ZIP_STAGE}/libstdc++-6.dll
          ${KORVEL_WINDOWS_ZIP_STAGE}/libgcc_s_seh-1.dll ${KORVEL_WINDOWS_ZIP_STAGE}/libwinpthread-1.dll
  COMMAND ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/${KORVEL_WINDOWS_ZIP_NAME}.zip
          --format=zip ${KORVEL_WINDOWS_ZIP_NAME}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/package
  DEPENDS korvel_plugin korvel_sdk korvel_host
  COMMENT "Packing ${KORVEL_WINDOWS_ZIP_NAME}.zip"
  VERBATIM)
