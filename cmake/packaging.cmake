# `cpack -G DEB` in a Release build: the two programs, the desktop entry, the manual pages, the
# copyright file and the changelog as one Debian package.
set(CPACK_PACKAGE_NAME raylight)
set(CPACK_PACKAGE_VENDOR "raylight developers")
set(CPACK_PACKAGE_CONTACT "raylight developers <raylight@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian wants the long description in lines under 80 columns; an empty line parts paragraphs.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "raylight shades a relief. Parallel light rays enter every row of a greyscale"
    "height map from the left; the points they strike become bright, and ground"
    "hidden behind higher ground keeps a shadow colour."
    ""
    "The raylight window shows the map it carries, or one named on its command"
    "line, beside the light picture, with spin boxes for the lighting and a button"
    "that saves the picture as a PNG file. Its texts are in French."
    ""
    "raylight-render computes the same picture from the command line, for batch"
    "use.")
# The Python module, where the build made it, for the interpreter it was built for.
if(TARGET _raylight)
    string(JOIN "\n" python
        "The Python module raylight lights NumPy arrays, in grey levels or in metres"
        "with NoData; raylight.dask lights Dask arrays of any chunking on one machine"
        "or a cluster, and raylight.xarray keeps a DataArray's coordinates.")
    string(APPEND CPACK_PACKAGE_DESCRIPTION "\n\n${python}")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${RAYLIGHT_PYTHON_DEPENDS}")
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-dask, python3-distributed, python3-xarray")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# A stripped program keeps the compilers' .comment notes, which Debian's own stripping drops.
if(CMAKE_OBJCOPY)
    string(CONFIGURE [[
        if(CMAKE_INSTALL_DO_STRIP)
            foreach(program raylight raylight-render)
                execute_process(COMMAND "@CMAKE_OBJCOPY@" --remove-section=.comment
                    "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@/${program}"
                    COMMAND_ERROR_IS_FATAL ANY)
            endforeach()
        endif()]] removeComments @ONLY)
    install(CODE "${removeComments}")
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# Depends comes from dpkg-shlibdeps. What Qt loads at run time needs nothing more on Debian 12:
# the X11 platform plugin and the image plugins ship in libqt6gui6, which the link names, and a
# font comes with fontconfig's own dependencies (scripts/check-package keeps checking the first).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(${CMAKE_CURRENT_LIST_DIR}/debiandoc.cmake)
include(CPack)
