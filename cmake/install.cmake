# Installation and the Debian package: the program in bin/, the SDK and host libraries and the
# plug-in in lib/korvel/ (where the program looks for its plug-in), the SDK headers in
# include/korvel/, the man page, the shell completions, the Wireshark dissector in
# share/korvel/wireshark/, and a CMake package (find_package(Korvel)) for building other
# analyzers against the SDK.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# lib/korvel, not the multiarch lib folder: the program looks for its plug-in there.
set(KORVEL_INSTALL_LIBDIR lib/korvel)
set(KORVEL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/korvel)
set(KORVEL_INSTALL_CMAKEDIR lib/cmake/Korvel)

# The program finds the SDK and the plug-in relative to itself, wherever the prefix is.
set_target_properties(korvel PROPERTIES INSTALL_RPATH "$ORIGIN/../${KORVEL_INSTALL_LIBDIR}")
set_target_properties(korvel_plugin korvel_sdk korvel_host PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(korvel_sdk PROPERTIES EXPORT_NAME sdk)

install(TARGETS korvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS korvel_plugin LIBRARY DESTINATION ${KORVEL_INSTALL_LIBDIR})
install(TARGETS korvel_sdk EXPORT KorvelTargets
        LIBRARY DESTINATION ${KORVEL_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${KORVEL_INSTALL_INCLUDEDIR})
# What only a host uses goes with the program, not into the SDK's package.
install(TARGETS korvel_host LIBRARY DESTINATION ${KORVEL_INSTALL_LIBDIR})
install(DIRECTORY ${KORVEL_SDK_INCLUDE_DIR}/sdk DESTINATION ${KORVEL_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(FILES ${KORVEL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KORVEL_COMPLETIONS_DIR}/bash/korvel
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${KORVEL_COMPLETIONS_DIR}/zsh/_korvel
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${KORVEL_COMPLETIONS_DIR}/fish/korvel.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
# Wireshark's dissector of the USER0 packets of `korvel decode --pcap` (README says how to load it).
install(FILES ${PROJECT_SOURCE_DIR}/share/wireshark/korvel.lua
        DESTINATION ${CMAKE_INSTALL_DATADIR}/korvel/wireshark)

install(EXPORT KorvelTargets NAMESPACE Korvel:: DESTINATION ${KORVEL_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KorvelConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/KorvelConfig.cmake
                              INSTALL_DESTINATION ${KORVEL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KorvelConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KorvelConfig.cmake ${CMAKE_BINARY_DIR}/KorvelConfigVersion.cmake
        DESTINATION ${KORVEL_INSTALL_CMAKEDIR})

# `make package`: a Debian package whose dependencies dpkg-shlibdeps reads off the binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VENDOR "Korvel")
set(CPACK_PACKAGE_CONTACT "Korvel developers <korvel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "TRF7970A SPI protocol analyzer: a logic-analyzer plug-in and the korvel program")
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The SDK library and the plug-in live in lib/korvel, which dpkg-shlibdeps must search too.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Korvel turns logic-analyzer captures (VCD, CSV, sigrok sessions) of the SPI bus between a\n\
microcontroller and a TRF7970A NFC/RFID transceiver into the chip's own terms. The package\n\
holds the korvel program, the analyzer plug-in, and the analyzer SDK with its headers.")
include(CPack)
