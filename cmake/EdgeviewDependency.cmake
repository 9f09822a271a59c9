# edgeview_link_dependency(<package> TARGETS <target>... [VERSION <version>] [CONFIG]
#                          [COMPONENTS <component>...] [PKG_CONFIG <module>...] [LIBS <flag>...]
#                          [OPTIONAL])
#
# The one way the library takes on a dependency. Finds <package> (find_package with VERSION,
# CONFIG and COMPONENTS), links its TARGETS privately to edgeview and records it for the
# installed package: a find_dependency() line for edgeviewConfig.cmake and the PKG_CONFIG
# modules (e.g. "libhwy >= 1.0") for Requires.private, LIBS (e.g. -lm) for Libs.private in
# edgeview.pc. A static consumer then links without naming the dependency.
# Without OPTIONAL a missing package stops the configuration; with it nothing is linked or
# recorded and <package>_FOUND is false in the caller's scope.
function(edgeview_link_dependency package)
    cmake_parse_arguments(PARSE_ARGV 1 arg "OPTIONAL;CONFIG" "VERSION"
                          "TARGETS;COMPONENTS;PKG_CONFIG;LIBS")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_TARGETS)
        message(FATAL_ERROR "edgeview_link_dependency(${package}): needs TARGETS; "
                            "unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    set(find_args ${package})
    if(arg_VERSION)
        list(APPEND find_args ${arg_VERSION})
    endif()
    if(arg_CONFIG)
        list(APPEND find_args CONFIG)
    endif()
    if(arg_COMPONENTS)
        list(APPEND find_args COMPONENTS ${arg_COMPONENTS})
    endif()
    if(arg_OPTIONAL)
        find_package(${find_args} QUIET)
    else()
        find_package(${find_args} REQUIRED)
    endif()
    set(found TRUE)
    foreach(target IN LISTS arg_TARGETS)
        if(NOT TARGET ${target})
            set(found FALSE)
        endif()
    endforeach()
    set(${package}_FOUND ${found} PARENT_SCOPE)
    if(NOT found)
        if(NOT arg_OPTIONAL)
            message(FATAL_ERROR "edgeview_link_dependency(${package}): found, but without "
                                "the targets ${arg_TARGETS}")
        endif()
        return()
    endif()

    # Imported targets belong to the directory that found them; the library and everything
    # that links it live in other directories.
    foreach(target IN LISTS arg_TARGETS)
        get_target_property(aliased ${target} ALIASED_TARGET)
        get_target_property(global ${target} IMPORTED_GLOBAL)
        if(NOT aliased AND NOT global)
            set_target_properties(${target} PROPERTIES IMPORTED_GLOBAL TRUE)
        endif()
    endforeach()
    target_link_libraries(edgeview PRIVATE ${arg_TARGETS})

    list(JOIN find_args " " line)
    set_property(GLOBAL APPEND PROPERTY EDGEVIEW_FIND_DEPENDENCIES "find_dependency(${line})")
    set_property(GLOBAL APPEND PROPERTY EDGEVIEW_PC_REQUIRES ${arg_PKG_CONFIG})
    set_property(GLOBAL APPEND PROPERTY EDGEVIEW_PC_LIBS ${arg_LIBS})
endfunction()
