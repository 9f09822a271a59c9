cmake_minimum_required(VERSION 3.20)
# The library's folders include only those below them: the runtime at the ground, the
# subsystems above it, the application on top; the two programs' folders above that, neither
# including the other. A header of a folder not listed for it fails, whether it is included as
# <edgeview/FOLDER/...> or, as the programs include their own, as "FOLDER/...".
# -DSOURCE_DIR=
set(allowed_runtime runtime)
set(allowed_bmp bmp runtime)
set(allowed_filters filters runtime)
set(allowed_gradient gradient filters runtime)
set(allowed_imageio imageio bmp runtime)
set(allowed_app app bmp filters gradient imageio runtime)
set(allowed_cli cli app bmp filters gradient imageio runtime)
set(allowed_python python app bmp filters gradient imageio runtime)
set(top_level edgeview edgeview_export version)
set(folders runtime bmp filters gradient imageio app cli python)
set(failures "")
foreach(folder IN LISTS folders)
    file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
    foreach(source IN LISTS sources)
        file(STRINGS ${source} includes REGEX "^#include (<edgeview/|\"[A-Za-z0-9_]+/)")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include (<edgeview/|\")([A-Za-z0-9_]+).*" "\\2" target
                   "${line}")
            # A quoted name of no folder of ours (a system or library header) is not ours to rule.
            if(line MATCHES "^#include \"" AND NOT target IN_LIST folders)
                continue()
            endif()
            if(NOT target IN_LIST allowed_${folder} AND NOT target IN_LIST top_level)
                file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
                list(APPEND failures "${name}: ${line}")
            endif()
        endforeach()
    endforeach()
endforeach()
if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "includes against the layering:\n  ${text}")
endif()
