# The files Debian wants in share/doc/raylight: `copyright` in the machine-readable format, our
# licence from LICENSE and the embedded font's from the system's font package, and
# `changelog.gz` from cmake/changelog. Included from packaging.cmake, after resources/ has
# looked for the font's notice.
set(docFolder ${PROJECT_BINARY_DIR}/debiandoc)

# `text` as the body of a multi-line field: every line after a space, an empty one as " .".
function(raylight_field_body result text)
    string(REGEX REPLACE "\n+$" "" text "${text}")
    string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
    string(REGEX REPLACE "\n" "\n " text "${text}")
    set(${result} " ${text}" PARENT_SCOPE)
endfunction()

file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
    message(FATAL_ERROR "LICENSE holds no \"Copyright (c) ...\" line followed by the notice")
endif()
set(holders "${CMAKE_MATCH_1}")
raylight_field_body(notice "${CMAKE_MATCH_2}")

# The font's own paragraph for all its files, whitespace at line ends dropped.
set(fontParagraph)
if(WINDOW_FONT_LICENCE)
    file(READ ${WINDOW_FONT_LICENCE} fontCopyright)
    string(REGEX REPLACE "[ \t]+\n" "\n" fontCopyright "${fontCopyright}")
    if(fontCopyright MATCHES "(^|\n)Files: \\*\n(([^\n]+\n)+)")
        set(fontParagraph "${CMAKE_MATCH_2}")
    endif()
endif()

if(fontParagraph)
    string(CONCAT copyright
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: ${PROJECT_NAME}\n"
        "Upstream-Contact: ${CPACK_PACKAGE_CONTACT}\n"
        "\n"
        "Files: *\n"
        "Copyright: ${holders}\n"
        "License: Expat\n"
        "${notice}\n"
        "\n"
        "Files: DejaVuSansCondensed.ttf\n"
        "Comment: The window's font, embedded in the raylight program from the system's\n"
        " copy when it is built; its notice as the system's font package gives it.\n"
        "${fontParagraph}")
    file(WRITE ${docFolder}/copyright.new "${copyright}")
    file(COPY_FILE ${docFolder}/copyright.new ${docFolder}/copyright ONLY_IF_DIFFERENT)
    install(FILES ${docFolder}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
    message(WARNING "No machine-readable licence of the DejaVu fonts was found: the package "
                    "gets no copyright file")
endif()

# A changelog whose last entry is not this version would describe another release.
set(changelog ${CMAKE_CURRENT_LIST_DIR}/changelog)
file(STRINGS ${changelog} top LIMIT_COUNT 1)
if(NOT top MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/changelog starts with \"${top}\", not an entry for "
                        "${PROJECT_NAME} ${PROJECT_VERSION}")
endif()
configure_file(${changelog} ${docFolder}/changelog COPYONLY)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${docFolder}/changelog.gz
    COMMAND ${GZIP} -9nkf changelog
    WORKING_DIRECTORY ${docFolder}
    DEPENDS ${docFolder}/changelog
    VERBATIM)
add_custom_target(raylight_changelog ALL DEPENDS ${docFolder}/changelog.gz)
install(FILES ${docFolder}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
