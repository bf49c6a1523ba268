# Installing on Linux and the Debian package (cpack -G DEB): the program, its
# .desktop file, hicolor icons drawn by the program's own icon painter, and
# AppStream metadata.
include(GNUInstallDirs)

set(QUILLORA_APP_ID app.quillora.Quillora)
set(QUILLORA_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

add_executable(quillora_export_icons ${QUILLORA_PACKAGING_DIR}/export_icons.cpp)
target_link_libraries(quillora_export_icons PRIVATE quillora_ui quillora_warnings)
set(QUILLORA_ICON_DIR ${CMAKE_BINARY_DIR}/packaging/icons)
add_custom_command(OUTPUT ${QUILLORA_ICON_DIR}/256x256/apps/quillora.png
  COMMAND quillora_export_icons ${QUILLORA_ICON_DIR}
  DEPENDS quillora_export_icons
  COMMENT "Drawing the hicolor icons")
add_custom_target(quillora_icons ALL DEPENDS ${QUILLORA_ICON_DIR}/256x256/apps/quillora.png)

install(TARGETS quillora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QUILLORA_PACKAGING_DIR}/${QUILLORA_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUILLORA_PACKAGING_DIR}/${QUILLORA_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${QUILLORA_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

set(CPACK_PACKAGE_NAME quillora)
set(CPACK_PACKAGE_VENDOR Quillora)
set(CPACK_PACKAGE_CONTACT "Quillora <support@quillora.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "История буфера обмена с быстрой вставкой")
set(CPACK_PACKAGE_DESCRIPTION
  "Quillora запоминает тексты, изображения и файлы из буфера обмена и вставляет их обратно через быстрое меню, горячие клавиши и окно истории.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc, pulseaudio-utils | pipewire-bin | alsa-utils, qt6-image-formats-plugins, qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
