# The Debian package: the distribution folder's layout under /opt/quillmark (the Office
# module beside the executable, where the program looks for it), the `quillmark` command on
# the PATH, a menu entry with the icon that also handles quillmark:// links, the copyright,
# changelog and notes Debian asks for, and the packages the program needs at run time.
# Why /opt: packaging/README.Debian.
#
# Made by scripts/package.sh (a build folder configured with QUILLMARK_PACKAGE=ON).

set(QUILLMARK_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package)
file(WRITE ${QUILLMARK_PACKAGE_DIR}/version.txt "${QUILLMARK_VERSION}\n")
file(CREATE_LINK /opt/quillmark/quillmark ${QUILLMARK_PACKAGE_DIR}/quillmark SYMBOLIC)

install(TARGETS quillmark RUNTIME DESTINATION opt/quillmark)
install(DIRECTORY templates brand DESTINATION opt/quillmark PATTERN .keep EXCLUDE)
install(FILES docs.html ${QUILLMARK_PACKAGE_DIR}/version.txt DESTINATION opt/quillmark)
install(FILES ${QUILLMARK_PACKAGE_DIR}/quillmark DESTINATION usr/bin)
# The menu entry is not named quillmark.desktop: that name is the per-user handler entry
# the program writes itself (hidden from menus), which would otherwise hide this one.
install(FILES packaging/quillmark.desktop DESTINATION usr/share/applications RENAME quillmark-app.desktop)
install(FILES brand/logo.svg DESTINATION usr/share/icons/hicolor/scalable/apps RENAME quillmark.svg)

# The changelog carries the version of builds/version.h; Debian keeps it compressed, with no
# name or time stamp in the gzip header so that the same sources give the same package.
configure_file(packaging/changelog.in ${QUILLMARK_PACKAGE_DIR}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${QUILLMARK_PACKAGE_DIR}/changelog RESULT_VARIABLE gzip_failed)
if(gzip_failed)
  message(FATAL_ERROR "cannot compress the package's changelog")
endif()
install(FILES packaging/copyright packaging/README.Debian ${QUILLMARK_PACKAGE_DIR}/changelog.gz
        DESTINATION usr/share/doc/quillmark)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmark)
set(CPACK_PACKAGE_VERSION ${QUILLMARK_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Board report PDF builder used from the browser")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillmark assembles a board-of-directors report: one PDF made from PDF,\nWord, Excel and CSV documents, with an index page, page numbers, logo,\nwatermark and outline. It runs as a local service on 127.0.0.1 and is\nused from the web browser.")
set(CPACK_PACKAGE_CONTACT "Quillmark <quillmark@example.com>")
set(CPACK_DEBIAN_FILE_NAME "quillmark_${QUILLMARK_VERSION}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
# A section of Debian's list ("office" is not one).
set(CPACK_DEBIAN_PACKAGE_SECTION text)
# Stripped executable and module: the package carries no debug symbols.
set(CPACK_STRIP_FILES ON)
# The libraries the executable links, found by dpkg-shlibdeps, and the programs it runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "xdg-utils, zenity, libreoffice-writer-nogui, libreoffice-calc-nogui, fonts-liberation, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "yad, libayatana-appindicator3-1, chromium | firefox-esr | x-www-browser")
include(CPack)
