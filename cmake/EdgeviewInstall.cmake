# Installation: the library (static, or shared with -DBUILD_SHARED_LIBS=ON), the public headers
# under include/edgeview/, the programs and their manual pages, a CMake package and
# edgeview.pc. The package files are written once every directory has declared its
# dependencies (edgeview_link_dependency), at the end of the top-level directory.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(EDGEVIEW_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/edgeview)
if(BUILD_SHARED_LIBS)
    set(EDGEVIEW_INSTALLED_LIBRARY edgeview_shared)
else()
    set(EDGEVIEW_INSTALLED_LIBRARY edgeview)
endif()
install(TARGETS ${EDGEVIEW_INSTALLED_LIBRARY} EXPORT edgeviewTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(header IN LISTS EDGEVIEW_PUBLIC_HEADERS)
    get_filename_component(folder ${header} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${header}
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/edgeview/${folder})
endforeach()
install(FILES ${EDGEVIEW_INCLUDE_ROOT}/edgeview/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/edgeview)
install(EXPORT edgeviewTargets NAMESPACE edgeview:: DESTINATION ${EDGEVIEW_CMAKE_DIR})

# The programs, and a manual page for each (docs/man, kept in step with --help by a test).
install(TARGETS edgetool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/edgetool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET edgeview_viewer)
    install(TARGETS edgeview_viewer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/man/edgeview.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Before 1.0 a minor version may break compatibility (see the SONAME).
if(PROJECT_VERSION_MAJOR EQUAL 0)
    set(EDGEVIEW_VERSION_COMPATIBILITY SameMinorVersion)
else()
    set(EDGEVIEW_VERSION_COMPATIBILITY SameMajorVersion)
endif()

function(edgeview_write_package_files)
    get_property(find_lines GLOBAL PROPERTY EDGEVIEW_FIND_DEPENDENCIES)
    get_property(requires GLOBAL PROPERTY EDGEVIEW_PC_REQUIRES)
    get_property(libs GLOBAL PROPERTY EDGEVIEW_PC_LIBS)
    # Two folders may declare the same dependency.
    foreach(recorded find_lines requires libs)
        if(${recorded})
            list(REMOVE_DUPLICATES ${recorded})
        endif()
    endforeach()

    # Only a static library passes its dependencies on to what links it.
    set(EDGEVIEW_CONFIG_DEPENDENCIES "")
    if(NOT BUILD_SHARED_LIBS)
        list(JOIN find_lines "\n" EDGEVIEW_CONFIG_DEPENDENCIES)
    endif()
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/edgeviewConfig.cmake.in
        ${PROJECT_BINARY_DIR}/edgeviewConfig.cmake
        INSTALL_DESTINATION ${EDGEVIEW_CMAKE_DIR})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/edgeviewConfigVersion.cmake
        COMPATIBILITY ${EDGEVIEW_VERSION_COMPATIBILITY})
    install(FILES ${PROJECT_BINARY_DIR}/edgeviewConfig.cmake
                  ${PROJECT_BINARY_DIR}/edgeviewConfigVersion.cmake
            DESTINATION ${EDGEVIEW_CMAKE_DIR})

    # edgeview.pc names the prefix it is installed into (cmake --install --prefix), so it is
    # filled in twice: everything else now, the prefix by the install step.
    list(JOIN requires ", " EDGEVIEW_PC_REQUIRES)
    list(JOIN libs " " EDGEVIEW_PC_LIBS)
    foreach(kind LIBDIR INCLUDEDIR)
        if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
            set(EDGEVIEW_PC_${kind} "${CMAKE_INSTALL_${kind}}")
        else()
            set(EDGEVIEW_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
        endif()
    endforeach()
    set(CMAKE_INSTALL_PREFIX "@CMAKE_INSTALL_PREFIX@")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/edgeview.pc.in
                   ${PROJECT_BINARY_DIR}/edgeview.pc.in @ONLY)
    install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/edgeview.pc.in\"
                                 \"${PROJECT_BINARY_DIR}/pkgconfig/edgeview.pc\" @ONLY)")
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/edgeview.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL edgeview_write_package_files)
