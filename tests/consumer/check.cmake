# The installed package as a packager's users meet it. Installs BUILD_DIR into a scratch prefix
# outside the source tree, checks the installed tree, then builds and runs a small program
# from a copy of tests/consumer/project against the prefix only: through find_package(edgeview)
# and through pkg-config (project/Makefile). Finally runs the installed edgetool.
# With SHARED_BUILD_DIR set, first configures and builds there a minimal shared build
# (library and tools only) from SOURCE_DIR and checks that one instead.
#
# -DSOURCE_DIR= -DBUILD_DIR= -DSHARED= (its kind) | -DSHARED_BUILD_DIR=, -DGENERATOR= -DCXX=
# -DBUILD_TYPE= -DLIBDIR= -DLINK_FLAGS= -DVERSION= -DSOVERSION=
function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(rc)
        message(FATAL_ERROR "${what} failed (${rc}; scratch files in ${work}):\n${out}")
    endif()
    set(run_output "${out}" PARENT_SCOPE)
endfunction()

if(SHARED_BUILD_DIR)
    set(BUILD_DIR ${SHARED_BUILD_DIR})
    run("shared configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
        -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
        -DCMAKE_INSTALL_LIBDIR=${LIBDIR} -DBUILD_SHARED_LIBS=ON
        -DEDGEVIEW_BUILD_TESTS=OFF -DEDGEVIEW_BUILD_BENCH=OFF -DEDGEVIEW_BUILD_VIEWER=OFF
        -DEDGEVIEW_BUILD_PYTHON=OFF)
    run("shared build" ${CMAKE_COMMAND} --build ${BUILD_DIR})
    set(shared TRUE)
elseif(SHARED)
    set(shared TRUE)
else()
    set(shared FALSE)
endif()

# A fresh directory outside the source and build trees; kept only when a check fails.
set(tmp "$ENV{TMPDIR}")
if(NOT tmp)
    set(tmp /tmp)
endif()
string(RANDOM LENGTH 10 tag)
set(work ${tmp}/edgeview-consumer-${tag})
set(prefix ${work}/prefix)
file(REMOVE_RECURSE ${work})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Only include/edgeview/, the library folder, bin/ and share/; the library in the one kind built.
string(REGEX REPLACE "/.*" "" libtop "${LIBDIR}")
file(GLOB top RELATIVE ${prefix} ${prefix}/*)
file(GLOB includes RELATIVE ${prefix}/include ${prefix}/include/*)
list(SORT top)
set(expected bin include ${libtop} share)
list(REMOVE_DUPLICATES expected)
list(SORT expected)
if(NOT top STREQUAL expected OR NOT includes STREQUAL "edgeview")
    message(FATAL_ERROR "installed tree: top ${top}, include/${includes}; expected ${expected}")
endif()
set(libdir ${prefix}/${LIBDIR})
set(installed bin/edgetool share/man/man1/edgetool.1 ${LIBDIR}/pkgconfig/edgeview.pc
              ${LIBDIR}/cmake/edgeview/edgeviewConfig.cmake)
if(EXISTS ${prefix}/bin/edgeview)
    list(APPEND installed share/man/man1/edgeview.1)
endif()
foreach(file IN LISTS installed)
    if(NOT EXISTS ${prefix}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
# Nothing installed points back into the source or build tree.
file(GLOB_RECURSE package_files ${libdir}/cmake/*.cmake ${libdir}/pkgconfig/*.pc)
foreach(file IN LISTS package_files)
    file(READ ${file} text)
    string(FIND "${text}" "${SOURCE_DIR}" in_source)
    string(FIND "${text}" "${BUILD_DIR}" in_build)
    if(in_source GREATER -1 OR in_build GREATER -1)
        message(FATAL_ERROR "${file} names the source or build tree")
    endif()
endforeach()
file(GLOB archives ${libdir}/libedgeview*.a)
file(GLOB objects ${libdir}/libedgeview.so*)
if(shared AND (archives OR NOT objects) OR NOT shared AND (objects OR NOT archives))
    message(FATAL_ERROR "wrong library kind installed: ${archives} ${objects}")
endif()

# The shared library exports the public interface only: every name it exports from the
# namespace appears in an installed header.
file(GLOB_RECURSE headers ${prefix}/include/*.h)
set(header_text "")
set(include_lines "")
foreach(header IN LISTS headers)
    file(READ ${header} text)
    string(APPEND header_text "${text}")
    file(RELATIVE_PATH name ${prefix}/include ${header})
    list(APPEND include_lines "#include <${name}>")
endforeach()
if(shared)
    run("readelf" readelf -d ${libdir}/libedgeview.so)
    if(NOT run_output MATCHES "SONAME[^\n]*\\[libedgeview\\.so\\.${SOVERSION}\\]")
        message(FATAL_ERROR "libedgeview.so lacks the SONAME libedgeview.so.${SOVERSION}")
    endif()
    run("nm" nm -D --defined-only -C ${libdir}/libedgeview.so)
    string(REGEX MATCHALL "edgeview::[A-Za-z0-9_:~]+" names "${run_output}")
    list(REMOVE_DUPLICATES names)
    foreach(name IN LISTS names)
        string(REPLACE "::" ";" parts "${name}")
        foreach(part IN LISTS parts)
            string(REPLACE "~" "" part "${part}")
            if(part MATCHES "^operator")
                continue()
            endif()
            if(NOT header_text MATCHES "[^A-Za-z0-9_]${part}[^A-Za-z0-9_]")
                message(FATAL_ERROR "libedgeview.so exports ${name}, not in any installed header")
            endif()
        endforeach()
    endforeach()
endif()

# The consumer, copied away from the source tree, plus a file for every installed header that
# includes it alone, so each compiles by itself.
file(COPY ${SOURCE_DIR}/tests/consumer/project/ DESTINATION ${work}/project)
set(index 0)
foreach(line IN LISTS include_lines)
    math(EXPR index "${index} + 1")
    file(WRITE ${work}/project/header_${index}.cpp "${line}\n")
endforeach()

# The link options of the build checked (sanitizer runtimes); the shared build has none.
set(link_flags "${LINK_FLAGS}")
if(SHARED_BUILD_DIR)
    set(link_flags "")
endif()
run("CMake consumer configure" ${CMAKE_COMMAND} -S ${work}/project -B ${work}/build
    -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_EXE_LINKER_FLAGS=${link_flags})
run("CMake consumer build" ${CMAKE_COMMAND} --build ${work}/build)
run("CMake consumer run" ${work}/build/consumer ${work}/cmake.bmp)

set(pc_flags "")
set(ldflags "${link_flags}")
if(shared)
    string(APPEND ldflags " -Wl,-rpath,${libdir}")
else()
    set(pc_flags --static)
endif()
run("pkg-config consumer build" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
    make -C ${work}/project CXX=${CXX} PKG_CONFIG_FLAGS=${pc_flags} LDFLAGS=${ldflags})
run("pkg-config consumer run" ${work}/project/consumer-pc ${work}/pc.bmp)
run("pkg-config version" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
    pkg-config --modversion edgeview)
if(NOT run_output STREQUAL "${VERSION}\n")
    message(FATAL_ERROR "edgeview.pc gives the version ${run_output}")
endif()
if(shared)
    foreach(program ${work}/build/consumer ${work}/project/consumer-pc)
        run("readelf" readelf -d ${program})
        if(NOT run_output MATCHES "NEEDED[^\n]*libedgeview\\.so")
            message(FATAL_ERROR "${program} does not load libedgeview.so")
        endif()
    endforeach()
endif()

run("installed edgetool" ${prefix}/bin/edgetool --help)
if(NOT run_output MATCHES "usage: edgetool")
    message(FATAL_ERROR "installed edgetool --help printed: ${run_output}")
endif()
run("installed edgetool" ${prefix}/bin/edgetool --version)
if(NOT run_output STREQUAL "edgetool ${VERSION}\n")
    message(FATAL_ERROR "installed edgetool --version printed: ${run_output}")
endif()
file(REMOVE_RECURSE ${work})
message(STATUS "installed tree checked (${BUILD_DIR})")
