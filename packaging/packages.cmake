# Debian packages: `cmake --build build --target package` writes
#   kelvane-viewer_<version>_<arch>.deb       the viewer (window, desktop entry, icons, metadata)
#   kelvane-viewer-demo_<version>_<arch>.deb  the demo server
# CPack's DEB generator packs what the build already made (no second build in a clean tree, which
# on two cores would double CI's build time); dpkg-shlibdeps still computes the dependencies from
# the binaries. scripts/check_packages.sh checks the result.

if(NOT KV_WITH_SHELL)
  message(STATUS "No Debian packages in a build without the window (KV_WITH_SHELL=OFF)")
  return()
endif()

include(GNUInstallDirs)
set(KV_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KV_APP_ID com.orvanta.viewer)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Man pages and changelogs are installed compressed (gzip -9n: no name or time stamp inside, so
# the same input gives the same package).
find_program(KV_GZIP gzip REQUIRED)
set(KV_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${KV_PACKAGING_OUT})
set(KV_COMPRESSED)
foreach(name kelvane-viewer.1 kelvane-demo-server.1 changelog)
  add_custom_command(
    OUTPUT ${KV_PACKAGING_OUT}/${name}.gz
    COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" sh ${KV_GZIP} ${KV_PACKAGING_DIR}/${name} ${KV_PACKAGING_OUT}/${name}.gz
    DEPENDS ${KV_PACKAGING_DIR}/${name}
    VERBATIM)
  list(APPEND KV_COMPRESSED ${KV_PACKAGING_OUT}/${name}.gz)
endforeach()
add_custom_target(kv_packaging_files ALL DEPENDS ${KV_COMPRESSED})

# --- the viewer --------------------------------------------------------------------------------
install(TARGETS kelvane-viewer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT viewer)
install(FILES ${KV_PACKAGING_DIR}/${KV_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT viewer)
install(FILES ${KV_PACKAGING_DIR}/${KV_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT viewer)
# Every size the icon set has: 32, 128, and 256 (the 128 @2x image, also as 128x128@2).
set(KV_ICON_DIR ${PROJECT_SOURCE_DIR}/backend/icons)
set(KV_HICOLOR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(size_and_file "32x32;32x32.png" "128x128;128x128.png" "128x128@2;128x128@2x.png" "256x256;128x128@2x.png")
  list(GET size_and_file 0 size)
  list(GET size_and_file 1 file)
  install(FILES ${KV_ICON_DIR}/${file} DESTINATION ${KV_HICOLOR}/${size}/apps
    RENAME ${KV_APP_ID}.png COMPONENT viewer)
endforeach()
install(FILES ${KV_PACKAGING_OUT}/kelvane-viewer.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT viewer)
install(FILES ${KV_PACKAGING_DIR}/copyright ${KV_PACKAGING_OUT}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvane-viewer COMPONENT viewer)

# --- the demo server ---------------------------------------------------------------------------
if(TARGET kelvane-demo-server)
  install(TARGETS kelvane-demo-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT demo)
  install(FILES ${KV_PACKAGING_OUT}/kelvane-demo-server.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT demo)
  install(FILES ${KV_PACKAGING_DIR}/copyright ${KV_PACKAGING_OUT}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvane-viewer-demo COMPONENT demo)
endif()

# --- CPack -------------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane-viewer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kelvane Viewer developers <kelvane-viewer@example.org>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL viewer)
if(TARGET kelvane-demo-server)
  list(APPEND CPACK_COMPONENTS_ALL demo)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE kelvane-viewer)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME kelvane-viewer)
set(CPACK_DEBIAN_VIEWER_FILE_NAME DEB-DEFAULT)
# FFmpeg's libraries, which the window loads (not links) when it draws the picture itself, and
# PulseAudio's client library, which it loads when it plays the sound itself.
set(CPACK_DEBIAN_VIEWER_PACKAGE_DEPENDS "${KV_FFMPEG_PACKAGES}, libpulse0")
# A plug-in of the web view's media stack, which no binary links to: H.264 in the page.
set(CPACK_DEBIAN_VIEWER_PACKAGE_RECOMMENDS gstreamer1.0-libav)
set(CPACK_COMPONENT_VIEWER_DESCRIPTION
  "Orvanta remote-desktop viewer
See and control your own computers from another one: sign in to an
Orvanta server, pick one of your machines and connect. The window shows
its screen (H.264 video), plays its sound, draws its cursor and sends
your mouse and keyboard to it, end to end encrypted between the viewer
and the agent on the remote machine.")

set(CPACK_DEBIAN_DEMO_PACKAGE_NAME kelvane-viewer-demo)
set(CPACK_DEBIAN_DEMO_FILE_NAME DEB-DEFAULT)
set(CPACK_COMPONENT_DEMO_DESCRIPTION
  "demo server for the Orvanta remote-desktop viewer
A small stand-in for an Orvanta server, for trying kelvane-viewer and
for its tests: the account API, the machine list and the session relay,
with a built-in agent that plays a demo machine (synthetic desktop as
H.264 video, sound, cursor, statistics). Accounts live in memory only.")

include(CPack)
